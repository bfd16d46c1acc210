/* A PKCS#11 module for the signing tests: the module that LOCKED_TOKEN_MODULE
 * names, except that its C_Login answers CKR_PIN_LOCKED, as a token does
 * that has locked itself after too many wrong PINs (SoftHSM2 never does).
 * Built by the test with the host's C compiler; it needs no PKCS#11 header. */
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

typedef unsigned long Result;
typedef Result (*Function)();

#define CKR_OK 0x0UL
#define CKR_GENERAL_ERROR 0x5UL
#define CKR_PIN_LOCKED 0xA4UL
/* The position of C_Login among the function list's pointers (PKCS#11 2.40,
 * section 5.2: C_Initialize first, C_Login the nineteenth). */
#define LOGIN_INDEX 18
#define FUNCTION_COUNT 68

/* CK_FUNCTION_LIST: a CK_VERSION (two bytes) and the function pointers, laid
 * out as the platform's C compiler lays it out, as PKCS#11 asks on Unix. */
struct FunctionList {
  unsigned char version[2];
  Function functions[FUNCTION_COUNT];
};

static struct FunctionList locked;

static Result LockedLogin() { return CKR_PIN_LOCKED; }

Result C_GetFunctionList(struct FunctionList **list) {
  const char *path = getenv("LOCKED_TOKEN_MODULE");
  void *module = path ? dlopen(path, RTLD_NOW | RTLD_LOCAL) : NULL;
  Result (*get)(struct FunctionList **) =
      module ? (Result(*)(struct FunctionList **))dlsym(module, "C_GetFunctionList") : NULL;
  struct FunctionList *inner = NULL;
  if (get == NULL || get(&inner) != CKR_OK || inner == NULL) return CKR_GENERAL_ERROR;
  memcpy(&locked, inner, sizeof locked);
  locked.functions[LOGIN_INDEX] = LockedLogin;
  *list = &locked;
  return CKR_OK;
}
