#!/usr/bin/env python3
"""pymodbus's own Modbus TCP server, a peer that was not written here, serving
known values for hdxpoll's test on 127.0.0.1.

Units 1 and 5 each hold:
  holding registers 40000-40199: 1000 * unit + offset (area 5 addresses 0-199)
  coils 0-63: on at every third address (area 0, read-only in the family's map)
  coils 10000-10063: off (area 1, writable)
Unit 0 is a broadcast to both. A unit it does not serve is answered with
exception 0B, as a gateway whose target does not respond.

Usage: pymodbus_server.py PORT (0: any free port). Prints "ready PORT" once it
listens, and serves until its stdin ends or it is sent SIGTERM.
"""
import asyncio
import signal
import sys

from pymodbus.datastore import (
    ModbusSequentialDataBlock,
    ModbusServerContext,
    ModbusSlaveContext,
    ModbusSparseDataBlock,
)
from pymodbus.server.async_io import ModbusTcpServer

UNITS = (1, 5)


def unit_store(unit):
    coils = {address: address % 3 == 0 for address in range(64)}
    coils.update({10000 + address: False for address in range(64)})
    return ModbusSlaveContext(
        co=ModbusSparseDataBlock(coils),
        hr=ModbusSequentialDataBlock(40000, [1000 * unit + a for a in range(200)]),
        zero_mode=True,  # request address N is element N, as on the wire
    )


async def serve(port):
    context = ModbusServerContext(slaves={u: unit_store(u) for u in UNITS}, single=False)
    server = ModbusTcpServer(
        context,
        address=("127.0.0.1", port),
        allow_reuse_address=True,
        broadcast_enable=True,
        ignore_missing_slaves=False,
    )
    task = asyncio.ensure_future(server.serve_forever())
    await server.serving
    bound = server.server.sockets[0].getsockname()[1]
    print(f"ready {bound}", flush=True)

    loop = asyncio.get_running_loop()
    stop = loop.create_future()
    loop.add_signal_handler(signal.SIGTERM, lambda: stop.done() or stop.set_result(None))
    # End of stdin (the test gone) ends the server too.
    loop.add_reader(sys.stdin.fileno(), lambda: sys.stdin.buffer.read1(4096) or stop.done()
                    or stop.set_result(None))
    await stop
    await server.shutdown()
    task.cancel()


if __name__ == "__main__":
    asyncio.run(serve(int(sys.argv[1]) if len(sys.argv) > 1 else 0))
