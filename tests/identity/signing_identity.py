"""A throw-away code-signing identity for the tests of scripts/sign and
scripts/release, and the environment that hands it to them."""
import os
import re
import secrets
import subprocess

SIGNER = "Throwaway Launcher Test Signer"


class Identity:
    """A self-signed certificate for |usage| (code signing by default;
    "cert.pem"), its key encrypted with |password| ("key.pem") and both in a
    PKCS#12 file ("id.p12"), made in |folder| (which should be private: mode
    700). The certificate is valid for a year from now, or from |not_before|
    to |not_after| (openssl's YYYYMMDDHHMMSSZ) when they are given. openssl's
    output goes to |log|."""

    def __init__(self, folder, password, log, usage="codeSigning", not_before=None,
                 not_after=None):
        self.password = password
        self.cert, self.key, self.p12 = (os.path.join(folder, name)
                                         for name in ("cert.pem", "key.pem", "id.p12"))
        # The password reaches openssl through a file of mode 600, twice:
        # openssl reads a file named by both -passin and -passout a line for
        # each.
        password_file = os.path.join(folder, "password")
        descriptor = os.open(password_file, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        with os.fdopen(descriptor, "w") as f:
            f.write(password + "\n" + password + "\n")
        extensions = ["-addext", "extendedKeyUsage=" + usage,
                      "-addext", "keyUsage=digitalSignature"]
        if not_before is None:
            made = [["openssl", "req", "-x509", "-newkey", "rsa:2048", "-days", "365",
                     "-subj", "/CN=" + SIGNER] + extensions +
                    ["-keyout", self.key, "-out", self.cert,
                     "-passout", "file:" + password_file]]
        else:
            made = self.dated_certificate(folder, password_file, usage, not_before, not_after)
        try:
            with open(log, "wb") as out:
                for command in made + [
                        ["openssl", "pkcs12", "-export", "-in", self.cert,
                         "-inkey", self.key, "-passin", "file:" + password_file,
                         "-passout", "file:" + password_file, "-out", self.p12]]:
                    subprocess.check_call(command, stdin=subprocess.DEVNULL, stdout=out,
                                          stderr=out, cwd=folder)
        finally:
            os.remove(password_file)

    def dated_certificate(self, folder, password_file, usage, not_before, not_after):
        """The commands that make the key and a certificate valid from
        |not_before| to |not_after|: openssl req cannot set the dates, openssl
        ca can, with a configuration of its own."""
        with open(os.path.join(folder, "ca.cnf"), "w") as f:
            f.write("[ca]\ndefault_ca = throwaway\n[throwaway]\ndatabase = index.txt\n"
                    "new_certs_dir = .\nserial = serial\ndefault_md = sha256\n"
                    "policy = anything\nx509_extensions = code\nunique_subject = no\n"
                    "[anything]\ncommonName = supplied\n[code]\nextendedKeyUsage = %s\n"
                    "keyUsage = digitalSignature\n" % usage)
        open(os.path.join(folder, "index.txt"), "w").close()
        with open(os.path.join(folder, "serial"), "w") as f:
            f.write("01\n")
        request = os.path.join(folder, "request.pem")
        return [["openssl", "req", "-new", "-newkey", "rsa:2048", "-subj", "/CN=" + SIGNER,
                 "-keyout", self.key, "-out", request, "-passout", "file:" + password_file],
                ["openssl", "ca", "-batch", "-config", "ca.cnf", "-selfsign", "-keyfile",
                 self.key, "-passin", "file:" + password_file, "-in", request, "-out",
                 self.cert, "-notext", "-startdate", not_before, "-enddate", not_after]]

    def pkcs12(self, password=None):
        """Environment entries that name the PKCS#12 file, with |password|
        (the right one by default)."""
        return {"LAUNCHER_SIGN_PKCS12": self.p12,
                "LAUNCHER_SIGN_PASSWORD": self.password if password is None else password}


def environment(identity):
    """This process's environment without any signing identity of its own,
    plus the entries |identity|."""
    env = {key: value for key, value in os.environ.items()
           if not key.startswith("LAUNCHER_SIGN_")}
    env.update(identity)
    return env


def verify(path, ca_file, tsa_file=None):
    """osslsigncode's verdict on |path| with |ca_file| trusted, and
    |tsa_file| for its time stamps: (exit code, output). Where osslsigncode
    would fetch the certificates' revocation lists (2.6 and later), it is
    told not to: the tests run offline."""
    offline = ["-ignore-cdp"] if "-ignore-cdp" in subprocess.run(
        ["osslsigncode", "--help"], stdin=subprocess.DEVNULL, capture_output=True,
        text=True).stdout else []
    result = subprocess.run(["osslsigncode", "verify", "-CAfile", ca_file] + offline
                            + (["-TSA-CAfile", tsa_file] if tsa_file else []) + ["-in", path],
                            stdin=subprocess.DEVNULL, capture_output=True, text=True)
    return result.returncode, result.stdout + result.stderr


SOFTHSM_MODULE = "/usr/lib/softhsm/libsofthsm2.so"


class Token:
    """A throw-away SoftHSM2 token in |folder| (private: mode 700), with a
    configuration of its own there (never the machine's): labelled LABEL,
    user PIN |pin|, an RSA key generated inside it ("signer") and a
    self-signed code-signing certificate for that key ("token-cert.pem").
    The PINs reach pkcs11-tool through its environment (env:NAME) and openssl
    through a file of mode 600, never through an argument. openssl's PKCS#11
    engine reads a PIN of 32 characters at most from a file: a longer |pin|
    is set after the certificate is made. Output goes to |log|."""

    LABEL = "LauncherTestToken"

    def __init__(self, folder, pin, log):
        self.folder, self.pin, self.module = folder, pin, SOFTHSM_MODULE
        os.makedirs(os.path.join(folder, "tokens"))
        self.config = os.path.join(folder, "softhsm2.conf")
        with open(self.config, "w") as f:
            f.write("directories.tokendir = %s\nobjectstore.backend = file\nlog.level = ERROR\n"
                    % os.path.join(folder, "tokens"))
        self.key = "pkcs11:token=%s;object=signer;type=private" % self.LABEL
        self.cert = os.path.join(folder, "token-cert.pem")
        pin_file = os.path.join(folder, "pin")
        first_pin = pin if len(pin) <= 32 else secrets.token_hex(8)
        descriptor = os.open(pin_file, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        with os.fdopen(descriptor, "w") as f:
            f.write(first_pin + "\n")
        tool = ["pkcs11-tool", "--module", self.module]
        env = dict(os.environ, SOFTHSM2_CONF=self.config, TOKEN_PIN=first_pin,
                   TOKEN_SO_PIN=secrets.token_hex(8), TOKEN_NEW_PIN=pin,
                   PKCS11_MODULE_PATH=self.module)
        changes = [] if first_pin == pin else [
            tool + ["--token-label", self.LABEL, "--login", "--pin", "env:TOKEN_PIN",
                    "--change-pin", "--new-pin", "env:TOKEN_NEW_PIN"]]
        try:
            with open(log, "ab") as out:
                for command in [
                        tool + ["--init-token", "--label", self.LABEL,
                                "--so-pin", "env:TOKEN_SO_PIN"],
                        tool + ["--token-label", self.LABEL, "--login", "--login-type", "so",
                                "--so-pin", "env:TOKEN_SO_PIN", "--init-pin",
                                "--pin", "env:TOKEN_PIN"],
                        tool + ["--token-label", self.LABEL, "--login", "--pin", "env:TOKEN_PIN",
                                "--keypairgen", "--key-type", "rsa:2048", "--label", "signer",
                                "--id", "01", "--usage-sign"],
                        ["openssl", "req", "-new", "-x509", "-engine", "pkcs11", "-keyform",
                         "engine", "-key", self.key, "-passin", "file:" + pin_file,
                         "-days", "365", "-subj", "/CN=" + SIGNER,
                         "-addext", "extendedKeyUsage=codeSigning",
                         "-addext", "keyUsage=digitalSignature", "-out", self.cert]] + changes:
                    subprocess.check_call(command, env=env, stdin=subprocess.DEVNULL,
                                          stdout=out, stderr=out)
        finally:
            os.remove(pin_file)

    def identity(self, pin=None, **changes):
        """Environment entries that name the token's key, its certificate and
        module, with |pin| (the right one by default) and |changes| (entries
        to replace; None removes one)."""
        entries = {"LAUNCHER_SIGN_CERT": self.cert, "LAUNCHER_SIGN_KEY": self.key,
                   "LAUNCHER_SIGN_PKCS11_MODULE": self.module,
                   "LAUNCHER_SIGN_PASSWORD": self.pin if pin is None else pin,
                   "SOFTHSM2_CONF": self.config}
        entries.update(changes)
        return {name: value for name, value in entries.items() if value is not None}


def signatures(report):
    """The digest algorithms of the signatures that osslsigncode verify's
    |report| lists, in order ("SHA1", "SHA256")."""
    return re.findall(r"^Message digest algorithm\s+: (\S+)", report, re.MULTILINE)
