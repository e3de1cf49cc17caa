#!/usr/bin/python3
"""A real SMTP server on 127.0.0.1 for the tests of secure mail.

Usage: secure-smtp.py MODE MAILDIR CERT KEY USER PASSWORD
MODE: starttls (STARTTLS required, then a login), ssl (TLS from the first byte, then a login)
or plain (no STARTTLS offered, a login asked). It listens on a port of the kernel's choosing,
prints that port on a line of its own once it accepts connections, keeps every message it takes
in the maildir MAILDIR, and writes every command it receives to MAILDIR/log, so that a test can
see whether anything went in the clear.
"""
import asyncio
import os
import ssl
import sys

from aiosmtpd.handlers import Mailbox
from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

mode, maildir, cert, key, user, password = sys.argv[1:7]
os.makedirs(maildir, exist_ok=True)
log = open(os.path.join(maildir, "log"), "a", buffering=1)


class LoggingSMTP(SMTP):
    async def push(self, status):
        log.write("S: %s\n" % status)
        return await super().push(status)

    async def smtp_MAIL(self, arg):
        log.write("C: MAIL %s tls=%s\n" % (arg, self._tls_protocol is not None or mode == "ssl"))
        return await super().smtp_MAIL(arg)


def authenticator(server, session, envelope, mechanism, auth_data):
    ok = (isinstance(auth_data, LoginPassword) and auth_data.login == user.encode()
          and auth_data.password == password.encode())
    log.write("C: AUTH %s %s\n" % (mechanism, "ok" if ok else "refused"))
    # handled=False: the server answers a refusal with its 535 itself.
    return AuthResult(success=ok, handled=False)


context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
context.load_cert_chain(cert, key)
handler = Mailbox(os.path.join(maildir, "mbox"))


def factory():
    return LoggingSMTP(
        handler,
        tls_context=context if mode == "starttls" else None,
        require_starttls=mode == "starttls",
        auth_required=True,
        auth_require_tls=mode == "starttls",
        authenticator=authenticator,
        hostname="prueba.local",
    )


loop = asyncio.new_event_loop()
asyncio.set_event_loop(loop)
server = loop.run_until_complete(
    loop.create_server(factory, host="127.0.0.1", port=0,
                       ssl=context if mode == "ssl" else None))
print(server.sockets[0].getsockname()[1], flush=True)
loop.run_forever()
