#!/usr/bin/python3
"""A WebSocket client for the server's tests: connects, runs the steps given,
and prints what it saw, one line each.

Usage: service_socket_client.py URL [--subprotocol P] [--cafile F] [--connect-to ADDRESS] STEP...
Steps: send:TEXT (prints echo:REPLY), say:TEXT (sends, expects no reply),
sendsize:N (a binary message of N bytes),
close:CODE, wait (until the server closes). Then prints subprotocol:P and
closed:CODE (the close code the server sent or echoed); a refused upgrade
prints refused:STATUS.
"""

import asyncio
import ssl
import sys
import urllib.parse

import websockets


async def run(arguments):
    url = arguments.pop(0)
    options = {"subprotocols": None, "ssl": None, "host": None}
    steps = []
    while arguments:
        argument = arguments.pop(0)
        if argument == "--subprotocol":
            options["subprotocols"] = [arguments.pop(0)]
        elif argument == "--cafile":
            options["ssl"] = ssl.create_default_context(cafile=arguments.pop(0))
        elif argument == "--connect-to":
            options["host"] = arguments.pop(0)
        else:
            steps.append(argument)
    extra = {key: value for key, value in options.items() if value is not None}
    if options["ssl"] is not None and options["host"] is not None:
        # The certificate names the URL's host, not the address connected to.
        extra["server_hostname"] = urllib.parse.urlparse(url).hostname
    try:
        socket = await websockets.connect(url, compression=None, max_size=None, open_timeout=10, **extra)
    except websockets.exceptions.InvalidStatusCode as refusal:
        print(f"refused:{refusal.status_code}", flush=True)
        return
    print(f"subprotocol:{socket.subprotocol}", flush=True)
    try:
        for step in steps:
            kind, _, value = step.partition(":")
            if kind == "send":
                await socket.send(value)
                print(f"echo:{await socket.recv()}", flush=True)
            elif kind == "say":
                await socket.send(value)
            elif kind == "sendsize":
                await socket.send(b"x" * int(value))
                reply = await socket.recv()
                print(f"echosize:{len(reply)}", flush=True)
            elif kind == "close":
                await socket.close(code=int(value))
            elif kind == "wait":
                await socket.recv()
    except websockets.exceptions.ConnectionClosed:
        pass
    await socket.wait_closed()
    print(f"closed:{socket.close_code}", flush=True)


if __name__ == "__main__":
    asyncio.run(run(sys.argv[1:]))
