"""signing.py -- packages signed as a release pipeline signs them.

TestCA makes a throwaway certificate authority with openssl in a scratch
folder (a root and a code-signing leaf, P-256 keys; nothing of it is kept)
and signs with osslsigncode, which appends the certificate table and
updates the PE checksum.
"""
import datetime
import os
import subprocess

ROOT_SUBJECT = "/CN=flashpack test root"
SIGNER_SUBJECT = "/C=DE/O=Orvel Test/CN=flashpack test signer"
# How inspect shows them.
ROOT_NAME = "CN=flashpack test root"
SIGNER_NAME = "C=DE, O=Orvel Test, CN=flashpack test signer"


def _full_width(cert_path):
    """True unless the certificate's signature (the root's P-256 key made
    it) has an r or s shorter than the curve's 32 bytes, one in about 128:
    Wine's crypt32 lays the two side by side unpadded and refuses such a
    certificate, which Windows and openssl accept."""
    from cryptography import x509
    from cryptography.hazmat.primitives.asymmetric.utils import decode_dss_signature
    with open(cert_path, "rb") as f:
        cert = x509.load_pem_x509_certificate(f.read())
    return all(v.bit_length() > 248 for v in decode_dss_signature(cert.signature))


def _signed(args, cwd, cert):
    """Runs the command that signs `cert` until its signature is one Wine
    takes (_full_width)."""
    while True:
        _run(args, cwd)
        if _full_width(os.path.join(cwd, cert)):
            return


def _run(args, cwd):
    r = subprocess.run(["timeout", "-k", "5", "60", *args], cwd=cwd, capture_output=True, text=True)
    if r.returncode != 0:
        raise AssertionError("%s failed (%d): %s" % (args[0], r.returncode, r.stderr or r.stdout))
    return r


class TestCA:
    def __init__(self, folder):
        self.folder = folder
        os.makedirs(folder, exist_ok=True)
        self.root = os.path.join(folder, "root.pem")
        _signed(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                 "-keyout", "root.key", "-out", "root.pem", "-days", "3650", "-subj", ROOT_SUBJECT,
                 "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign"],
                folder, "root.pem")
        with open(os.path.join(folder, "leaf.ext"), "w") as f:
            f.write("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n")
        self.signers = {}
        self.signer(SIGNER_SUBJECT)

    def signer(self, subject, rsa=False):
        """A code-signing leaf of the root for `subject`: (certificate, key);
        a P-256 key, or with rsa an RSA 2048 one."""
        if subject not in self.signers:
            n = len(self.signers)
            cert, key = ("leaf%d.pem" % n, "leaf%d.key" % n)
            kind = ["rsa:2048"] if rsa else ["ec", "-pkeyopt", "ec_paramgen_curve:prime256v1"]
            _run(["openssl", "req", "-new", "-newkey", *kind, "-nodes",
                  "-keyout", key, "-out", "leaf.csr", "-subj", subject], self.folder)
            _signed(["openssl", "x509", "-req", "-in", "leaf.csr", "-CA", "root.pem", "-CAkey", "root.key",
                     "-set_serial", str(1000 + n), "-days", "3650", "-extfile", "leaf.ext", "-out", cert],
                    self.folder, cert)
            self.signers[subject] = (os.path.join(self.folder, cert), os.path.join(self.folder, key))
        return self.signers[subject]

    def expired_signer(self, subject):
        """A code-signing leaf of the root whose validity ended a day ago:
        (certificate, key).  openssl's x509 command dates from now only, so
        python3-cryptography makes it."""
        from cryptography import x509
        from cryptography.hazmat.primitives import hashes, serialization
        from cryptography.hazmat.primitives.asymmetric import ec
        from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID
        with open(self.root, "rb") as f:
            root = x509.load_pem_x509_certificate(f.read())
        with open(os.path.join(self.folder, "root.key"), "rb") as f:
            root_key = serialization.load_pem_private_key(f.read(), None)
        key = ec.generate_private_key(ec.SECP256R1())
        now = datetime.datetime.now(datetime.timezone.utc)
        cert = (x509.CertificateBuilder()
                .subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, subject)]))
                .issuer_name(root.subject).public_key(key.public_key()).serial_number(4242)
                .not_valid_before(now - datetime.timedelta(days=10)).not_valid_after(now - datetime.timedelta(days=1))
                .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=False)
                .add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.CODE_SIGNING]), critical=False)
                .sign(root_key, hashes.SHA256()))
        paths = (os.path.join(self.folder, "expired.pem"), os.path.join(self.folder, "expired.key"))
        with open(paths[0], "wb") as f:
            f.write(cert.public_bytes(serialization.Encoding.PEM))
        with open(paths[1], "wb") as f:
            f.write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                      serialization.NoEncryption()))
        return paths

    def sign(self, src, dst, subject=SIGNER_SUBJECT, digest="sha256", nest=False, signer=None):
        """`src` signed into `dst` (which may be `src`); nest: a signature
        nested in the one `src` has; signer: (certificate, key) in place of
        the leaf of `subject`."""
        cert, key = signer or self.signer(subject)
        out = dst + ".signing"
        _run(["osslsigncode", "sign", "-certs", cert, "-key", key, "-h", digest] + (["-nest"] if nest else []) +
             ["-in", src, "-out", out], self.folder)
        os.replace(out, dst)

    def verify(self, path):
        """osslsigncode verify against the root: the CompletedProcess."""
        return subprocess.run(["timeout", "-k", "5", "60", "osslsigncode", "verify", "-CAfile", self.root,
                               "-in", path], capture_output=True, text=True)
