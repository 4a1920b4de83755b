#!/usr/bin/env python3
"""A loopback HTTPS server for the Windows transport test under Wine.

The Windows build of cpp-httplib has no TLS server, so scripts/test-windows
starts this one with the test certificate and passes its address to the test
in KALVORA_TEST_TLS_URL. It answers 200 with "{}" to every GET and prints
its port on the first line of standard output once it listens.
"""
import http.server
import pathlib
import ssl
import sys

TESTDATA = pathlib.Path(__file__).resolve().parent.parent / "src/platform_client/testdata"


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = b"{}"
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(TESTDATA / "loopback_cert.pem", TESTDATA / "loopback_key.pem")
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    sys.stdout.close()
    server.serve_forever()


if __name__ == "__main__":
    main()
