#!/usr/bin/env python3
"""A scripted WebSocket server for tests of our WebSocket clients.

It listens on 127.0.0.1 (over TLS when given a certificate and key), prints
"port N", and runs the given steps on every connection, printing one line for
what each step saw. Steps:

  send-text:TEXT      a text message
  send-bytes:N        a binary message of N bytes
  challenge           a binary control challenge (version 1, a 32-byte nonce)
  receive             prints "received binary|text LENGTH"
  receive-digest      prints "digest K binary|text LENGTH SHA256-HEX" for the
                      K-th digested message (from 1) on the connection
  stall               stops reading from the client, then sends the text
                      message "stalled"
  observe:DELTA[:tampered][:text]
                      reads a host control registration and answers
                      sourceObserved for its request, expiring DELTA seconds
                      after the request was issued; "tampered" echoes another
                      issuedAt, "text" sends the answer as a text message
  peer                prints "peer ADDRESS PORT" of the client
  close:CODE          the closing handshake with CODE
  wait-close          waits for the client to close or vanish, prints "closed CODE"

With --redirect URL it answers every upgrade with a redirect there instead;
with --tls12 it speaks TLS 1.2 at most.
"""
import argparse
import asyncio
import base64
import hashlib
import http
import json
import os
import ssl
import sys

import websockets
import websockets.datastructures
import websockets.exceptions
import websockets.server


def say(*words):
    print(*words, flush=True)


async def observe(socket, argument):
    delta, *flags = argument.split(":")
    registration = json.loads(await socket.recv())
    request = registration["request"]
    if "tampered" in flags:
        request = json.loads(json.dumps(request))
        request["payload"]["issuedAt"] += 1
    observation = {"request": request, "address": "198.51.100.7",
                   "expiresAt": registration["request"]["payload"]["issuedAt"] + int(delta)}
    answer = json.dumps({"sourceObserved": {"_0": observation}})
    await socket.send(answer if "text" in flags else answer.encode())


async def run_step(socket, step, digested):
    name, _, argument = step.partition(":")
    if name == "send-text":
        await socket.send(argument)
    elif name == "send-bytes":
        await socket.send(b"x" * int(argument))
    elif name == "challenge":
        nonce = base64.b64encode(os.urandom(32)).decode()
        await socket.send(json.dumps({"version": 1, "nonce": nonce}).encode())
    elif name == "receive":
        message = await socket.recv()
        say("received", "binary" if isinstance(message, bytes) else "text", len(message))
    elif name == "receive-digest":
        message = await socket.recv()
        data = message if isinstance(message, bytes) else message.encode()
        digested.append(data)
        say("digest", len(digested), "binary" if isinstance(message, bytes) else "text", len(data),
            hashlib.sha256(data).hexdigest())
    elif name == "stall":
        socket.transport.pause_reading()
        await socket.send("stalled")
    elif name == "observe":
        await observe(socket, argument)
    elif name == "peer":
        address, port = socket.remote_address[:2]
        say("peer", address, port)
    elif name == "close":
        await socket.close(code=int(argument))
    elif name == "wait-close":
        await socket.wait_closed()
        say("closed", socket.close_code)
    else:
        raise ValueError("unknown step " + step)


def handler_for(steps):
    async def handle(socket, _path=None):
        digested = []
        try:
            for step in steps:
                await run_step(socket, step, digested)
        except websockets.exceptions.ConnectionClosed:
            say("closed", socket.close_code)
    return handle


class AnsweringProtocol(websockets.server.WebSocketServerProtocol):
    """Selects the subprotocol the test names, offered or not."""
    answer = None

    def select_subprotocol(self, client_subprotocols, server_subprotocols):
        return self.answer


def redirecting_to(location):
    async def process_request(_path, _headers):
        return http.HTTPStatus.FOUND, websockets.datastructures.Headers([("Location", location)]), b""
    return process_request


async def serve(arguments):
    context = None
    if arguments.certificate:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(arguments.certificate, arguments.key)
        if arguments.tls12:
            context.maximum_version = ssl.TLSVersion.TLSv1_2
    AnsweringProtocol.answer = arguments.answer_subprotocol or None
    # The one available subprotocol only makes the server ask select_subprotocol.
    async with websockets.serve(handler_for(arguments.steps), "127.0.0.1", 0, ssl=context,
                                create_protocol=AnsweringProtocol, subprotocols=["any"], max_size=1 << 20,
                                process_request=redirecting_to(arguments.redirect) if arguments.redirect else None
                                ) as server:
        say("port", server.sockets[0].getsockname()[1])
        # Serves until its standard input ends: when the test stops it, or when
        # the test process dies and leaves nobody to stop it.
        await asyncio.get_running_loop().run_in_executor(None, sys.stdin.read)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--certificate")
    parser.add_argument("--key")
    parser.add_argument("--answer-subprotocol", default="")
    parser.add_argument("--redirect")
    parser.add_argument("--tls12", action="store_true")
    parser.add_argument("steps", nargs="*")
    asyncio.run(serve(parser.parse_args()))


if __name__ == "__main__":
    sys.exit(main())
