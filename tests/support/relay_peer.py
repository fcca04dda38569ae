#!/usr/bin/env python3
"""The scripted WebSocket server of websocket_peer.py, speaking as a relay.

It takes the same options and steps, and one more:

  send-frame:TYPE:LENGTH[:COUNT]
                      COUNT (default 1) binary messages of LENGTH bytes, the
                      first byte TYPE (a relay frame type), the rest zero
"""
import sys

import websocket_peer

plain_step = websocket_peer.run_step


async def run_step(socket, step, *state):
    name, _, argument = step.partition(":")
    if name != "send-frame":
        await plain_step(socket, step, *state)
        return
    frame_type, length, *count = argument.split(":")
    frame = bytes([int(frame_type)]) + bytes(int(length) - 1)
    for _ in range(int(count[0]) if count else 1):
        await socket.send(frame)


websocket_peer.run_step = run_step

if __name__ == "__main__":
    sys.exit(websocket_peer.main())
