#!/usr/bin/env python3
"""A pass-through for a host's control connection, for tests of its relay scope.

It listens on 127.0.0.1, prints "port N", and joins each connection to the
service's control channel at the same path under BASE (for example
ws://127.0.0.1:PORT), passing every message on as it came, both ways. It
prints "open LEASE-ID SESSION-ID" for each lease the host opens, naming the
session the host says it still carries ("none" when it names none), and
"offer SESSION-ID" for each relay offer the service sends. With
--repeat-first-offer the first offer is passed on twice, as a service
re-sending an offer would. While nothing listens at BASE it answers an
upgrade with 502 Bad Gateway, as a reverse proxy in front of a service that
is away does, and prints "refused 502".

The proxy runs until its standard input ends, so it never outlives its test.
"""
import argparse
import asyncio
import http
import json
import sys
import urllib.parse

import websockets
import websockets.exceptions

SUBPROTOCOL = "vantely-control-v1"
MAXIMUM_MESSAGE_BYTES = 1 << 20


def say(*words):
    print(*words, flush=True)


def decoded(message):
    """The message's JSON object, or None."""
    try:
        value = json.loads(message)
    except ValueError:
        return None
    return value if isinstance(value, dict) else None


def opened_lease(message):
    """For a lease registration, its lease and the session it names ("none" for none); None for any other."""
    value = decoded(message)
    try:
        payload = value["request"]["payload"]
        return payload["operation"]["open"]["leaseID"], payload.get("activeSessionID", "none")
    except (KeyError, TypeError):
        return None


def offered_session(message):
    """The session ID of a relay offer, or None for any other message."""
    value = decoded(message)
    try:
        return value["offer"]["_0"]["sessionID"]
    except (KeyError, TypeError):
        return None


async def host_to_service(host, service):
    async for message in host:
        lease = opened_lease(message)
        if lease is not None:
            say("open", *lease)
        await service.send(message)
    await service.close()


async def service_to_host(service, host, options, offers):
    async for message in service:
        session = offered_session(message)
        copies = 1
        if session is not None:
            say("offer", session)
            offers.append(session)
            if len(offers) == 1 and options.repeat_first_offer:
                copies = 2
        for _ in range(copies):
            await host.send(message)
    # The service's own code, where one may be sent again.
    code = service.close_code
    await host.close(code if code is not None and code not in (1005, 1006, 1015) else 1000)


def handler_for(options, offers):
    async def handle(host, path):
        try:
            async with websockets.connect(options.base + path, subprotocols=[SUBPROTOCOL],
                                          max_size=MAXIMUM_MESSAGE_BYTES) as service:
                await asyncio.gather(host_to_service(host, service), service_to_host(service, host, options, offers))
        except websockets.exceptions.ConnectionClosed:
            pass
    return handle


def bad_gateway_while_down(base):
    """Lets an upgrade through only while the service at BASE takes connections."""
    service = urllib.parse.urlsplit(base)

    async def process_request(_path, _headers):
        try:
            _, writer = await asyncio.open_connection(service.hostname, service.port)
        except OSError:
            say("refused", 502)
            return http.HTTPStatus.BAD_GATEWAY, [], b""
        writer.close()
        return None
    return process_request


async def serve(options):
    offers = []
    async with websockets.serve(handler_for(options, offers), "127.0.0.1", 0, subprotocols=[SUBPROTOCOL],
                                max_size=MAXIMUM_MESSAGE_BYTES,
                                process_request=bad_gateway_while_down(options.base)) as server:
        say("port", server.sockets[0].getsockname()[1])
        await asyncio.get_running_loop().run_in_executor(None, sys.stdin.read)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("base")
    parser.add_argument("--repeat-first-offer", action="store_true")
    asyncio.run(serve(parser.parse_args()))
