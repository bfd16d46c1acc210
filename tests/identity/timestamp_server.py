"""A time-stamp authority on 127.0.0.1 for the signing tests, answering both
protocols that Authenticode signatures use at one URL, as public time-stamp
servers do:
- RFC 3161 (osslsigncode -ts, signtool /tr): a DER TimeStampReq posted as
  application/timestamp-query, answered by openssl ts -reply;
- Authenticode's own (osslsigncode -t, signtool /t): a base64 TimeStampRequest
  whose content is the signature to stamp, answered with a base64 PKCS #7
  SignedData over that content, made by openssl cms -sign.
Its key and certificate (for time stamping only) are made in a folder of the
caller's."""
import base64
import http.server
import os
import subprocess
import tempfile
import threading
import time

OID_DATA = bytes.fromhex("2a864886f70d010701")


def der_length(data, offset):
    """The length of the DER element whose length field starts at
    |offset|, and the offset of its content."""
    first = data[offset]
    if first < 0x80:
        return first, offset + 1
    size = first & 0x7F
    return int.from_bytes(data[offset + 1:offset + 1 + size], "big"), offset + 1 + size


def authenticode_content(request):
    """The content of an Authenticode TimeStampRequest (DER): SEQUENCE {
    countersignatureType OID, [attributes,] ContentInfo { data, [0] {
    OCTET STRING } } }. Raises ValueError when it is not one."""
    start = request.find(b"\x06\x09" + OID_DATA)
    if start < 0:
        raise ValueError("no data content")
    offset = start + 2 + len(OID_DATA)
    if request[offset] != 0xA0:
        raise ValueError("no content")
    _, offset = der_length(request, offset + 1)
    if request[offset] != 0x04:
        raise ValueError("the content is no OCTET STRING")
    length, offset = der_length(request, offset + 1)
    return request[offset:offset + length]


class TimeStampServer:
    """Serves on 127.0.0.1 at |url| until closed; |requests| lists the
    protocol of each request answered ("authenticode" or "rfc3161").
    Each answer waits |delay| seconds first. An |expired| server signs
    with a certificate that expired in 2025: its stamps cannot be
    validated."""

    def __init__(self, folder, log, delay=0, expired=False):
        self.folder, self.delay, self.requests = folder, delay, []
        self.cert = os.path.join(folder, "tsa-cert.pem")
        self.key = os.path.join(folder, "tsa-key.pem")
        self.config = os.path.join(folder, "tsa.cnf")
        with open(self.config, "w") as f:
            f.write("[tsa]\ndefault_tsa = throwaway\n[throwaway]\ndir = %s\n"
                    "serial = $dir/tsa-serial\ndigests = sha1, sha256, sha384, sha512\n"
                    "default_policy = 1.3.6.1.4.1.4146.2.3\nsigner_digest = sha256\n"
                    "accuracy = secs:1\ness_cert_id_chain = no\n" % folder)
        with open(os.path.join(folder, "tsa-serial"), "w") as f:
            f.write("01\n")
        with open(log, "ab") as out:
            for command in self.certificate_commands(expired):
                subprocess.check_call(command, stdin=subprocess.DEVNULL, stdout=out, stderr=out,
                                      cwd=folder)
        self.lock = threading.Lock()
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
                time.sleep(server.delay)
                try:
                    if self.headers.get("Content-Type") == "application/timestamp-query":
                        kind, answer = "rfc3161", server.rfc3161(body)
                        content_type = "application/timestamp-reply"
                    else:
                        kind, answer = "authenticode", server.authenticode(body)
                        content_type = "application/octet-stream"
                except (ValueError, subprocess.CalledProcessError):
                    self.send_error(400)
                    return
                server.requests.append(kind)
                self.send_response(200)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(answer)))
                self.end_headers()
                self.wfile.write(answer)

            def log_message(self, *arguments):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = "http://127.0.0.1:%d/" % self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def certificate_commands(self, expired):
        """The commands that make the key and the certificate, for time
        stamping only: valid for a year from now, or, |expired|, from 2024
        to 2025 (openssl req cannot set the dates, openssl ca can)."""
        subject = ["-subj", "/CN=Throwaway Test Time Stamps"]
        if not expired:
            return [["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "365"]
                    + subject + ["-addext", "extendedKeyUsage=critical,timeStamping",
                                 "-addext", "keyUsage=critical,digitalSignature",
                                 "-keyout", self.key, "-out", self.cert]]
        with open(os.path.join(self.folder, "tsa-ca.cnf"), "w") as f:
            f.write("[ca]\ndefault_ca = throwaway\n[throwaway]\ndatabase = tsa-index.txt\n"
                    "new_certs_dir = .\nserial = tsa-ca-serial\ndefault_md = sha256\n"
                    "policy = anything\nx509_extensions = stamps\nunique_subject = no\n"
                    "[anything]\ncommonName = supplied\n[stamps]\n"
                    "extendedKeyUsage = critical,timeStamping\n"
                    "keyUsage = critical,digitalSignature\n")
        open(os.path.join(self.folder, "tsa-index.txt"), "w").close()
        with open(os.path.join(self.folder, "tsa-ca-serial"), "w") as f:
            f.write("01\n")
        request = os.path.join(self.folder, "tsa-request.pem")
        return [["openssl", "req", "-new", "-newkey", "rsa:2048", "-nodes"] + subject
                + ["-keyout", self.key, "-out", request],
                ["openssl", "ca", "-batch", "-config", "tsa-ca.cnf", "-selfsign", "-keyfile",
                 self.key, "-in", request, "-out", self.cert, "-notext",
                 "-startdate", "20240101000000Z", "-enddate", "20250101000000Z"]]

    def openssl(self, command, given):
        """openssl's output for |command| with |given| in the file its
        command line names as {query}."""
        with self.lock, tempfile.TemporaryDirectory(dir=self.folder) as scratch:
            query, reply = os.path.join(scratch, "query"), os.path.join(scratch, "reply")
            with open(query, "wb") as f:
                f.write(given)
            subprocess.run([part.format(query=query, reply=reply) for part in command],
                           stdin=subprocess.DEVNULL, capture_output=True, check=True)
            with open(reply, "rb") as f:
                return f.read()

    def rfc3161(self, body):
        return self.openssl(["openssl", "ts", "-reply", "-config", self.config, "-queryfile",
                             "{query}", "-inkey", self.key, "-signer", self.cert, "-out",
                             "{reply}"], body)

    def authenticode(self, body):
        content = authenticode_content(base64.b64decode(body))
        return base64.b64encode(self.openssl(
            ["openssl", "cms", "-sign", "-binary", "-nodetach", "-nosmimecap", "-md", "sha256",
             "-in", "{query}", "-signer", self.cert, "-inkey", self.key, "-outform", "DER",
             "-out", "{reply}"], content))

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()
