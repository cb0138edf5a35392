#!/usr/bin/python3
# A loopback SMTP server for the tests: it keeps each message it accepts as a file, can offer
# STARTTLS and require a login, and refuses the recipients it is told to. It prints its port on
# the first line of its output once it accepts connections, and runs until it is ended.
import argparse
import logging
import email
import email.policy
import os
import socket
import ssl
import sys
import threading
import warnings

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Handler:
    def __init__(self, folder, refused):
        self.folder = folder
        self.refused = set(a.lower() for a in refused)
        self.count = 0
        self.lock = threading.Lock()

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.lower() in self.refused:
            return "550 5.1.1 Destinatario desconhecido: " + address
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        with self.lock:
            self.count += 1
            name = "%s/%03d.eml" % (self.folder, self.count)
        head = "X-Envelope-From: %s\r\nX-Envelope-To: %s\r\n" % (envelope.mail_from, ",".join(envelope.rcpt_tos))
        with open(name + ".part", "wb") as f:
            f.write(head.encode() + envelope.original_content)
        # What a mail reader shows, decoded by Python's own parser: the subject, the body and
        # each attachment's name with its decoded bytes' size and first bytes.
        message = email.message_from_bytes(envelope.original_content, policy=email.policy.default)
        lines = ["From: " + str(message["From"]), "To: " + str(message["To"]), "Cc: " + str(message["Cc"] or ""),
                 "Subject: " + str(message["Subject"])]
        body = message.get_body(preferencelist=("plain", "html"))
        for part in message.iter_attachments():
            data = part.get_payload(decode=True) or b""
            lines.append("Attachment: %s %d %s" % (part.get_filename(), len(data), data[:8].decode("latin-1")))
        lines.append("Body:")
        lines.append(body.get_content() if body else "")
        with open(name + ".txt", "w", encoding="utf-8") as f:
            f.write("\n".join(lines))
        os.rename(name + ".part", name)
        return "250 2.0.0 Ok: mensagem %d aceita" % self.count


def main():
    logging.getLogger("mail.log").setLevel(logging.ERROR)
    warnings.simplefilter("ignore")  # aiosmtpd's own deprecation notes are not the tests' business
    parser = argparse.ArgumentParser()
    parser.add_argument("--folder", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--login", help="user:password the server requires")
    parser.add_argument("--refuse", action="append", default=[])
    args = parser.parse_args()

    context = None
    if args.cert:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.cert, args.key)
    kwargs = {}
    if args.login:
        user, password = args.login.split(":", 1)

        def authenticator(server, session, envelope, mechanism, data):
            ok = isinstance(data, LoginPassword) and data.login == user.encode() and data.password == password.encode()
            return AuthResult(success=ok, handled=False)

        kwargs = dict(authenticator=authenticator, auth_required=True, auth_require_tls=True)
    port = free_port()
    controller = Controller(Handler(args.folder, args.refuse), hostname="127.0.0.1", port=port,
                            tls_context=context, require_starttls=context is not None, **kwargs)
    controller.start()
    print(port, flush=True)
    try:
        sys.stdin.read()  # ends when the test closes the pipe or ends the process
    finally:
        controller.stop()


if __name__ == "__main__":
    main()
