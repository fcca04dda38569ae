#!/usr/bin/env python3
"""A scripted service end of a host's control connection, for its tests.

It listens on 127.0.0.1, prints "port N", and runs the given steps on every
connection, selecting the control subprotocol. Steps:

  connected           prints "connected" (the upgrade is done)
  challenge[:VERSION[:NONCE_BYTES]]
                      a binary challenge (version 1 and 32 bytes by default)
  text-challenge      a valid challenge sent as a text message
  registration        reads the host's registration, prints "registered"
  ready:DELTA[:OPTION...]
                      `ready` for the registered lease, expiring DELTA seconds
                      after the proof was issued; options: other-lease,
                      observed=ADDRESS, carrier=N, ipv6, sources
  heartbeat[:publish] reads a heartbeat, prints "heartbeat SEQUENCE COUNT"
                      (COUNT candidates); "publish" acknowledges it
  pong                reads the ping text and answers the pong text
  send-text:TEXT      a text message
  send-bytes:N        a binary message of N bytes
  send-base64:DATA    a binary message of the decoded bytes
  receive             prints "received binary LENGTH" or "received text TEXT"
  wait-close          waits for the host to close or vanish, prints "closed CODE"

A connection the host ends early prints "closed CODE" as well. The server
runs until its standard input ends, so it never outlives its test.

With "--refuse-upgrades STATUS,..." before the steps, the upgrades after the
first are answered with those statuses in turn, as a proxy in front of a
service that is away answers them, each printing "refused STATUS".
"""
import asyncio
import base64
import http
import json
import os
import sys
import uuid

import websockets
import websockets.exceptions

PING = "vantely-control-ping-v1"
PONG = "vantely-control-pong-v1"


def say(*words):
    print(*words, flush=True)


def challenge_message(version=1, nonce_bytes=32):
    nonce = base64.b64encode(os.urandom(nonce_bytes)).decode()
    return json.dumps({"version": version, "nonce": nonce}).encode()


def ready_message(registered, argument):
    delta, *options = argument.split(":")
    request = registered["request"]["payload"]
    lease = request["operation"]["open"]["leaseID"]
    ready = {"leaseID": str(uuid.uuid4()).upper() if "other-lease" in options else lease,
             "expiresAt": registered["proof"]["payload"]["issuedAt"] + int(delta)}
    for option in options:
        name, _, value = option.partition("=")
        if name == "observed":
            ready["observedAddress"] = value
        elif name == "carrier":
            ready["carrierVersion"] = int(value)
        elif name == "ipv6":
            ready["directIPv6"] = True
        elif name == "sources":
            ready["sourceObservations"] = True
    return json.dumps({"ready": ready}).encode()


async def heartbeat(socket, argument):
    signed = json.loads(await socket.recv())
    operation = signed["payload"]["operation"]["heartbeat"]
    say("heartbeat", operation["sequence"], len(operation["candidates"]))
    if argument == "publish":
        presence = {"request": signed, "leaseID": operation["leaseID"],
                    "expiresAt": signed["payload"]["issuedAt"] + 90}
        await socket.send(json.dumps({"published": {"_0": presence}}).encode())


async def run_step(socket, step, connection):
    name, _, argument = step.partition(":")
    if name == "connected":
        say("connected")
    elif name == "challenge":
        numbers = [int(part) for part in argument.split(":")] if argument else []
        await socket.send(challenge_message(*numbers))
    elif name == "text-challenge":
        await socket.send(challenge_message().decode())
    elif name == "registration":
        connection["registered"] = json.loads(await socket.recv())
        say("registered")
    elif name == "ready":
        await socket.send(ready_message(connection["registered"], argument))
    elif name == "heartbeat":
        await heartbeat(socket, argument)
    elif name == "pong":
        text = await socket.recv()
        say("pinged", text == PING)
        await socket.send(PONG)
    elif name == "send-text":
        await socket.send(argument)
    elif name == "send-bytes":
        await socket.send(b"x" * int(argument))
    elif name == "send-base64":
        await socket.send(base64.b64decode(argument))
    elif name == "receive":
        message = await socket.recv()
        if isinstance(message, bytes):
            say("received binary", len(message))
        else:
            say("received text", message)
    elif name == "wait-close":
        await socket.wait_closed()
        say("closed", socket.close_code)
    else:
        raise ValueError("unknown step " + step)


def handler_for(steps):
    async def handle(socket, _path=None):
        connection = {}
        try:
            for step in steps:
                await run_step(socket, step, connection)
        except websockets.exceptions.ConnectionClosed:
            say("closed", socket.close_code)
    return handle


def refusing(statuses):
    """Lets the first upgrade through, answers the next ones with `statuses` in turn, then lets all through."""
    upgrades = {"seen": 0}

    async def process_request(_path, _headers):
        upgrades["seen"] += 1
        index = upgrades["seen"] - 2
        if 0 <= index < len(statuses):
            say("refused", statuses[index])
            return http.HTTPStatus(statuses[index]), [], b""
        return None
    return process_request


async def serve(steps, statuses):
    async with websockets.serve(handler_for(steps), "127.0.0.1", 0, subprotocols=["vantely-control-v1"],
                                max_size=1 << 20, process_request=refusing(statuses)) as server:
        say("port", server.sockets[0].getsockname()[1])
        await asyncio.get_running_loop().run_in_executor(None, sys.stdin.read)


if __name__ == "__main__":
    arguments = sys.argv[1:]
    refused = []
    if arguments[:1] == ["--refuse-upgrades"]:
        refused = [int(status) for status in arguments[1].split(",")]
        arguments = arguments[2:]
    asyncio.run(serve(arguments, refused))
