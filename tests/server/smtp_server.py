#!/usr/bin/python3
"""A real mail server for the service's tests: aiosmtpd with STARTTLS required and AUTH.

Prints "ready" once it accepts connections, "refused N" for each message it answers 451 to,
and "received PATH" for each message it keeps; a kept message is a file holding the envelope
("MAIL FROM" and "RCPT TO" lines, a blank line) and then the data exactly as sent.
"""
import argparse
import os
import signal
import ssl
import sys
import threading

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword


def main():
    p = argparse.ArgumentParser()
    p.add_argument('--port', type=int, required=True)
    p.add_argument('--cert', required=True)
    p.add_argument('--key', required=True)
    p.add_argument('--user', required=True)
    p.add_argument('--password', required=True)
    p.add_argument('--out', required=True)
    p.add_argument('--refuse', type=int, default=0, help='answer 451 to this many messages first')
    p.add_argument('--reject', default='', help='answer 550 to this recipient')
    args = p.parse_args()

    lock = threading.Lock()
    state = {'refused': 0, 'kept': 0}

    def say(line):
        with lock:
            sys.stdout.write(line + '\n')
            sys.stdout.flush()

    class Handler:
        async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
            if address == args.reject:
                return '550 5.1.1 No such mailbox here'
            envelope.rcpt_tos.append(address)
            return '250 OK'

        async def handle_DATA(self, server, session, envelope):
            with lock:
                if state['refused'] < args.refuse:
                    state['refused'] += 1
                    n = state['refused']
                    refuse = True
                else:
                    state['kept'] += 1
                    n = state['kept']
                    refuse = False
            if refuse:
                say('refused %d' % n)
                return '451 4.3.0 Try again later'
            path = os.path.join(args.out, '%04d.eml' % n)
            with open(path + '.part', 'wb') as f:
                f.write(b'MAIL FROM ' + envelope.mail_from.encode() + b'\n')
                for r in envelope.rcpt_tos:
                    f.write(b'RCPT TO ' + r.encode() + b'\n')
                f.write(b'TLS ' + (b'yes' if session.ssl else b'no') + b'\n')
                f.write(b'AUTH ' + (session.login_data or b'') + b'\n\n')
                f.write(envelope.original_content)
            os.rename(path + '.part', path)
            say('received ' + path)
            return '250 Message accepted'

    def authenticator(server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword) and auth_data.login == args.user.encode()
              and auth_data.password == args.password.encode())
        # Not handled: the server itself answers 535 to a wrong password.
        return AuthResult(success=True, auth_data=auth_data) if ok else AuthResult(success=False, handled=False)

    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(args.cert, args.key)
    controller = Controller(Handler(), hostname='127.0.0.1', port=args.port, tls_context=context,
                            require_starttls=True, auth_required=True, auth_require_tls=True,
                            authenticator=authenticator)
    controller.start()
    say('ready')
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    stop.wait()
    controller.stop()


if __name__ == '__main__':
    main()
