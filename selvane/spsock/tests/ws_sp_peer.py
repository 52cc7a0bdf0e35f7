"""A raw SP peer over WebSocket, written without libnng: it plays the REP side
of the SP WebSocket mapping by hand so the gateway's REQ socket can be checked
against someone else's reading of the protocol.

Usage: ws_sp_peer.py HOST PORT MODE [ARG]
  echo          answer every request with its own id and payload
  drop          close the first connection after its first request; later ones echo
  reply-size N  answer every request with one binary message of exactly N bytes
                (the 4-byte request id, then filler)
  reply-frag N  the same message sent in fragments of 64 KiB
  pub           play the PUB side: send three frames to each subscriber, then
                keep the connection open
  flap N        complete every handshake, then drop the connection at a random
                moment 0 to N ms later without answering (the TCP connection
                is cut, no closing handshake)

Prints one JSON line per event on stdout; the first line is {"event": "ready"}.
"""
import asyncio
import json
import random
import sys
import time

import websockets

HOST, PORT, MODE = sys.argv[1], int(sys.argv[2]), sys.argv[3]
ARG = int(sys.argv[4]) if len(sys.argv) > 4 else 0
connections = 0


def emit(**kw):
    kw["t"] = time.monotonic()
    print(json.dumps(kw), flush=True)


async def handler(ws, path):
    global connections
    connections += 1
    n = connections
    if MODE == "flap":
        # Quiet (one line per 100 connections): nobody need read the output.
        if n % 100 == 0:
            emit(event="flapped", n=n)
        await asyncio.sleep(random.uniform(0, ARG) / 1000)
        ws.transport.abort()
        return
    emit(event="connect", n=n, path=path,
         offered=ws.request_headers.get("Sec-WebSocket-Protocol", ""),
         subprotocol=ws.subprotocol)
    if MODE == "pub":
        for i in range(3):
            await ws.send(bytes([0x39, 0x30, 0, 0, i]))
        emit(event="published", n=n)
        await ws.wait_closed()
        emit(event="closed", n=n)
        return
    try:
        async for msg in ws:
            binary = isinstance(msg, bytes)
            data = msg if binary else msg.encode()
            emit(event="message", n=n, binary=binary, size=len(data), hex=data[:64].hex())
            if MODE == "drop" and n == 1:
                # Told before the close: the client may redial, and the next
                # connection be told, before close() returns here.
                emit(event="dropped", n=n)
                await ws.close()
                return
            if MODE == "reply-size":
                await ws.send(data[:4] + b"\x00" * (ARG - 4))
            elif MODE == "reply-frag":
                body = data[:4] + b"\x00" * (ARG - 4)
                await ws.send([body[i:i + 65536] for i in range(0, len(body), 65536)])
            else:
                await ws.send(data)
    except websockets.ConnectionClosed:
        pass
    emit(event="closed", n=n)


async def main():
    async with websockets.serve(handler, HOST, PORT, subprotocols=["rep.sp.nanomsg.org", "pub.sp.nanomsg.org"] if MODE == "flap" else ["pub.sp.nanomsg.org" if MODE == "pub" else "rep.sp.nanomsg.org"],
                                max_size=None, ping_interval=None):
        emit(event="ready")
        await asyncio.Future()


asyncio.run(main())
