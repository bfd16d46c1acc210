/* A PKCS#11 module for the signing tests: the module that FAULTY_TOKEN_MODULE
 * names, with the one fault that FAULTY_TOKEN_FAULT names:
 *   locked        C_Login answers CKR_PIN_LOCKED, as a token does that has
 *                 locked itself after too many wrong PINs (SoftHSM2 never
 *                 does);
 *   slow-login    C_Login sleeps FAULTY_TOKEN_SECONDS first, as a PIN-pad
 *                 reader or a stalled network HSM does;
 *   slow-sign     C_Sign sleeps FAULTY_TOKEN_SECONDS first;
 *   sign-fails    C_Sign answers CKR_FUNCTION_FAILED;
 *   always-authenticate  private keys say CKA_ALWAYS_AUTHENTICATE (the PIN
 *                 again for each signature), and C_Sign answers
 *                 CKR_USER_NOT_LOGGED_IN unless that login came first.
 * With FAULTY_TOKEN_IGNORE_TERM set, the module ignores SIGTERM while it
 * sleeps; a file that FAULTY_TOKEN_SLEEPING names is made when it starts. Built by the test with the host's C compiler; it needs no PKCS#11
 * header. */
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

typedef unsigned long Ulong;
typedef Ulong Result;
typedef Result (*Function)();

#define CKR_OK 0x0UL
#define CKR_GENERAL_ERROR 0x5UL
#define CKR_FUNCTION_FAILED 0x6UL
#define CKR_PIN_LOCKED 0xA4UL
#define CKR_USER_NOT_LOGGED_IN 0x101UL
#define CKU_CONTEXT_SPECIFIC 2UL
#define CKA_ALWAYS_AUTHENTICATE 0x202UL
/* The positions among the function list's pointers (PKCS#11 2.40, section
 * 5.2: C_Initialize first). */
#define LOGIN_INDEX 18
#define GET_ATTRIBUTE_VALUE_INDEX 24
#define SIGN_INDEX 43
#define FUNCTION_COUNT 68

/* CK_FUNCTION_LIST: a CK_VERSION (two bytes) and the function pointers, laid
 * out as the platform's C compiler lays it out, as PKCS#11 asks on Unix. */
struct FunctionList {
  unsigned char version[2];
  Function functions[FUNCTION_COUNT];
};

/* CK_ATTRIBUTE */
struct Attribute {
  Ulong type;
  void *value;
  Ulong length;
};

static struct FunctionList inner, faulty;
static const char *fault = "";
static int context_login = 0;

static int Is(const char *name) { return strcmp(fault, name) == 0; }

static void Sleep(void) {
  const char *text = getenv("FAULTY_TOKEN_SECONDS");
  struct timespec left = {text ? atoi(text) : 0, 0};
  struct sigaction ignore, previous;
  int ignoring = getenv("FAULTY_TOKEN_IGNORE_TERM") != NULL;
  memset(&ignore, 0, sizeof ignore);
  ignore.sa_handler = SIG_IGN;
  if (ignoring) sigaction(SIGTERM, &ignore, &previous);
  if (getenv("FAULTY_TOKEN_SLEEPING")) {
    int marker = open(getenv("FAULTY_TOKEN_SLEEPING"), O_WRONLY | O_CREAT, 0600);
    if (marker >= 0) close(marker);
  }
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
  if (ignoring) sigaction(SIGTERM, &previous, NULL);
}

static Result FaultyLogin(Ulong session, Ulong user, unsigned char *pin, Ulong length) {
  if (Is("locked")) return CKR_PIN_LOCKED;
  if (Is("slow-login")) Sleep();
  if (Is("always-authenticate") && user == CKU_CONTEXT_SPECIFIC) {
    context_login = 1;
    return CKR_OK;
  }
  return inner.functions[LOGIN_INDEX](session, user, pin, length);
}

static Result FaultyGetAttributeValue(Ulong session, Ulong object, struct Attribute *attributes,
                                      Ulong count) {
  Result result = inner.functions[GET_ATTRIBUTE_VALUE_INDEX](session, object, attributes, count);
  Ulong i;
  if (!Is("always-authenticate")) return result;
  for (i = 0; i < count; ++i) {
    /* Only private keys carry the attribute at all. */
    if (attributes[i].type == CKA_ALWAYS_AUTHENTICATE && attributes[i].value != NULL &&
        attributes[i].length == 1)
      *(unsigned char *)attributes[i].value = 1;
  }
  return result;
}

static Result FaultySign(Ulong session, unsigned char *data, Ulong length,
                         unsigned char *signature, Ulong *signature_length) {
  if (Is("sign-fails")) return CKR_FUNCTION_FAILED;
  if (Is("slow-sign")) Sleep();
  if (Is("always-authenticate")) {
    if (!context_login) return CKR_USER_NOT_LOGGED_IN;
    if (signature != NULL) context_login = 0;
  }
  return inner.functions[SIGN_INDEX](session, data, length, signature, signature_length);
}

Result C_GetFunctionList(struct FunctionList **list) {
  const char *path = getenv("FAULTY_TOKEN_MODULE");
  void *module = path ? dlopen(path, RTLD_NOW | RTLD_LOCAL) : NULL;
  Result (*get)(struct FunctionList **) =
      module ? (Result(*)(struct FunctionList **))dlsym(module, "C_GetFunctionList") : NULL;
  struct FunctionList *found = NULL;
  if (get == NULL || get(&found) != CKR_OK || found == NULL) return CKR_GENERAL_ERROR;
  if (getenv("FAULTY_TOKEN_FAULT")) fault = getenv("FAULTY_TOKEN_FAULT");
  memcpy(&inner, found, sizeof inner);
  memcpy(&faulty, found, sizeof faulty);
  faulty.functions[LOGIN_INDEX] = (Function)FaultyLogin;
  faulty.functions[GET_ATTRIBUTE_VALUE_INDEX] = (Function)FaultyGetAttributeValue;
  faulty.functions[SIGN_INDEX] = (Function)FaultySign;
  *list = &faulty;
  return CKR_OK;
}
