#!/usr/bin/env python3
"""The scripted relay of relay_peer.py, speaking the opening of a relay socket.

It takes the same options and steps, and these:

  relay-challenge[:VERSION[:NONCE]]
                      a binary challenge of VERSION (default 3) with a nonce
                      of NONCE bytes (default 32)
  text-challenge      a valid challenge in a text message
  read-join           reads the signed join, prints "join ROLE first|reattaching
                      NONCE-MATCHES" and keeps its session for `ready`
  ready[:WINDOW[:EPOCH[:other]]]
                      a binary ready for the joined session (another one with
                      "other") with WINDOW chunks (default 16) and carrier
                      epoch EPOCH (default none: absent)
"""
import base64
import json
import os
import sys
import uuid

import relay_peer
import websocket_peer

framed_step = relay_peer.run_step


async def send_challenge(socket, version, nonce_bytes, as_text=False):
    socket.relay_nonce = os.urandom(nonce_bytes)
    text = json.dumps({"version": version, "nonce": base64.b64encode(socket.relay_nonce).decode()})
    await socket.send(text if as_text else text.encode())


async def read_join(socket):
    message = await socket.recv()
    payload = json.loads(message)["payload"]
    socket.relay_session = payload["sessionID"]
    matches = base64.b64decode(payload["challenge"]) == getattr(socket, "relay_nonce", None)
    websocket_peer.say("join", payload["role"], "reattaching" if payload.get("reattaching") else "first",
                       "nonce-matches" if matches else "nonce-differs")


async def send_ready(socket, argument):
    parts = argument.split(":") if argument else []
    window = parts[0] if len(parts) > 0 else "16"
    epoch = parts[1] if len(parts) > 1 else "none"
    flags = parts[2:]
    session = str(uuid.uuid4()).upper() if "other" in flags else socket.relay_session
    ready = {"sessionID": session, "windowChunks": int(window)}
    if epoch != "none":
        ready["carrierEpoch"] = int(epoch)
    await socket.send(json.dumps(ready).encode())


async def run_step(socket, step, *state):
    name, _, argument = step.partition(":")
    if name == "relay-challenge":
        parts = argument.split(":") if argument else []
        version = parts[0] if len(parts) > 0 else "3"
        nonce_bytes = parts[1] if len(parts) > 1 else "32"
        await send_challenge(socket, int(version), int(nonce_bytes))
    elif name == "text-challenge":
        await send_challenge(socket, 3, 32, as_text=True)
    elif name == "read-join":
        await read_join(socket)
    elif name == "ready":
        await send_ready(socket, argument)
    else:
        await framed_step(socket, step, *state)


websocket_peer.run_step = run_step

if __name__ == "__main__":
    sys.exit(websocket_peer.main())
