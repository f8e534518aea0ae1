"""Names, certificates and the hosts file of the private network.

Every test host resolves to 127.0.0.1 inside the namespace, and one throwaway CA,
made fresh for each run, vouches for all of them.
"""

import os
import subprocess

SERVICE_DOMAIN = "tessaly.example"
SERVICE_HOST = "app.tessaly.example"
SERVICE_URL = f"https://{SERVICE_HOST}/inbox"

# The service's own hosts: the domain itself and subdomains at one and two levels.
SERVICE_HOSTS = (
    SERVICE_HOST,
    SERVICE_DOMAIN,
    "www.tessaly.example",
    "cdn.tessaly.example",
    "help.tessaly.example",
    "deep.sub.tessaly.example",
)

# Outside hosts, among them names that merely contain or end in the service's
# domain without being inside it.
OUTSIDE_HOSTS = (
    "outside.example",
    "www.outside.example",
    "docs.outside.example",
    "evil.example",
    "tessaly.example.evil.example",
    "app.tessaly.example.evil.example",
    "nottessaly.example",
    "eviltessaly.example",
    "tessaly.example.com",
)

ALL_HOSTS = SERVICE_HOSTS + OUTSIDE_HOSTS

# What GnuTLS reads, whatever SSL_CERT_FILE says.
SYSTEM_CA_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"


def is_service_host(host):
    host = host.lower().rstrip(".")
    return host == SERVICE_DOMAIN or host.endswith("." + SERVICE_DOMAIN)


# Certificates the server can present in place of the good one, by kind.
BAD_CERTIFICATES = ("expired", "untrusted", "wrong-host")


def write_hosts_file(path, hosts=ALL_HOSTS):
    lines = ["127.0.0.1 localhost", "::1 localhost ip6-localhost ip6-loopback"]
    lines += [f"127.0.0.1 {h}" for h in hosts]
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def make_certificates(folder, hosts=ALL_HOSTS):
    """Makes a test CA and one server certificate for every host (plus a wildcard
    for the service's subdomains). Returns the paths (ca_cert, server_cert, server_key)."""
    os.makedirs(folder, exist_ok=True)
    ca_key = os.path.join(folder, "ca.key")
    ca_cert = os.path.join(folder, "ca.crt")
    key = os.path.join(folder, "server.key")
    csr = os.path.join(folder, "server.csr")
    cert = os.path.join(folder, "server.crt")
    ext = os.path.join(folder, "server.ext")
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]

    def openssl(*args):
        subprocess.run(["openssl", *args], check=True, capture_output=True, timeout=30)

    openssl("req", "-x509", *ec, "-keyout", ca_key, "-out", ca_cert, "-days", "3",
            "-subj", "/CN=Tessaly end-to-end test CA",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    openssl("req", *ec, "-keyout", key, "-out", csr, "-subj", f"/CN={SERVICE_HOST}")
    names = list(dict.fromkeys([*hosts, "*." + SERVICE_DOMAIN]))
    with open(ext, "w") as f:
        f.write("basicConstraints=critical,CA:FALSE\n"
                "keyUsage=critical,digitalSignature\n"
                "extendedKeyUsage=serverAuth\n"
                "subjectAltName=" + ",".join("DNS:" + n for n in names) + "\n")
    openssl("x509", "-req", "-in", csr, "-CA", ca_cert, "-CAkey", ca_key, "-CAcreateserial",
            "-out", cert, "-days", "3", "-extfile", ext)
    return ca_cert, cert, key


def make_bad_certificates(folder, hosts=ALL_HOSTS):
    """Certificates that must never be accepted, for every host, by kind (BAD_CERTIFICATES):
    one the test CA signed but that expired long ago, one signed by nobody the machine
    trusts, and one the CA signed for another name. Needs make_certificates first.
    Returns {kind: (cert, key)}."""
    ca_key = os.path.join(folder, "ca.key")
    ca_cert = os.path.join(folder, "ca.crt")
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]

    def openssl(*args):
        subprocess.run(["openssl", *args], check=True, capture_output=True, timeout=30)

    names = ",".join("DNS:" + n for n in dict.fromkeys([*hosts, "*." + SERVICE_DOMAIN]))
    made = {}
    # Expired: `openssl ca` is the one command that takes explicit dates.
    db = os.path.join(folder, "expired-ca")
    os.makedirs(db, exist_ok=True)
    open(os.path.join(db, "index.txt"), "w").close()
    with open(os.path.join(db, "serial"), "w") as f:
        f.write("1000\n")
    config = os.path.join(db, "ca.cnf")
    with open(config, "w") as f:
        f.write(f"[ca]\ndefault_ca=test\n[test]\ndatabase={db}/index.txt\nnew_certs_dir={db}\n"
                f"serial={db}/serial\ndefault_md=sha256\npolicy=any\nunique_subject=no\n"
                "[any]\ncommonName=supplied\n")
    ext = os.path.join(db, "server.ext")
    with open(ext, "w") as f:
        f.write(f"basicConstraints=critical,CA:FALSE\nsubjectAltName={names}\n")
    key, csr, cert = (os.path.join(folder, "expired." + e) for e in ("key", "csr", "crt"))
    openssl("req", *ec, "-keyout", key, "-out", csr, "-subj", f"/CN={SERVICE_HOST}")
    openssl("ca", "-batch", "-config", config, "-cert", ca_cert, "-keyfile", ca_key, "-in", csr,
            "-out", cert, "-notext", "-startdate", "20200101000000Z",
            "-enddate", "20200201000000Z", "-extfile", ext)
    made["expired"] = (cert, key)
    # Untrusted: signed by itself, right names and dates.
    key, cert = (os.path.join(folder, "untrusted." + e) for e in ("key", "crt"))
    openssl("req", "-x509", *ec, "-keyout", key, "-out", cert, "-days", "3",
            "-subj", f"/CN={SERVICE_HOST}", "-addext", f"subjectAltName={names}")
    made["untrusted"] = (cert, key)
    # Wrong host: the test CA's, for a name no test host has.
    key, csr, cert = (os.path.join(folder, "wrong-host." + e) for e in ("key", "csr", "crt"))
    ext = os.path.join(folder, "wrong-host.ext")
    with open(ext, "w") as f:
        f.write("basicConstraints=critical,CA:FALSE\nsubjectAltName=DNS:elsewhere.invalid\n")
    openssl("req", *ec, "-keyout", key, "-out", csr, "-subj", "/CN=elsewhere.invalid")
    openssl("x509", "-req", "-in", csr, "-CA", ca_cert, "-CAkey", ca_key, "-CAcreateserial",
            "-out", cert, "-days", "3", "-extfile", ext)
    made["wrong-host"] = (cert, key)
    return made


# -- changing the private network while a test runs (inside the namespace only)

def set_resolvable(hosts=ALL_HOSTS):
    """Rewrites the namespace's hosts file (in place: /etc/hosts is a bind mount of it)
    so that only `hosts` resolve; the others fail as a name that does not exist."""
    write_hosts_file("/etc/hosts", hosts)


def _ip(*args):
    subprocess.run(["ip", *args], check=True, capture_output=True, timeout=10)


def link_down():
    """Takes the namespace's only link down: every connection fails and the desktop's
    network monitor reports no network."""
    _ip("link", "set", "lo", "down")


def link_up():
    """Brings the link back with its default route, which is what makes the network
    monitor report a network again."""
    _ip("link", "set", "lo", "up")
    add_default_route()


def add_default_route():
    # GLib's network monitor counts a network as there only with a default route.
    _ip("route", "replace", "default", "dev", "lo")
