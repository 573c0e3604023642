#!/usr/bin/python3
# A PROFINET IO controller's requests as scapy's DCE/RPC and PNIO codecs build them, for the RPC engine's
# tests. "control-be": a Control request (PrmEnd) in big-endian data representation. Prints the UDP
# payload in hex, then the five NDR header values the codec wrote, then the block bytes in hex.
import sys
from uuid import UUID
from scapy.layers.dcerpc import DceRpc4
from scapy.contrib.pnio_rpc import PNIOServiceReqPDU, IODControlReq


def control_be():
    block = IODControlReq(ARUUID=UUID("11223344-5566-7788-99aa-bbccddeeff00"), SessionKey=2,
                          ControlCommand_PrmEnd=1)
    pdu = DceRpc4(ptype="request", endian="big", opnum=4, seqnum=3, flags1=0x20,
                  object=UUID("dea00000-6c97-11d1-8271-000101010042"),
                  act_id=UUID("a1a2a3a4-b1b2-c1c2-d1d2-e1e2e3e4e5e6"), if_vers=1) / \
        PNIOServiceReqPDU(args_max=400, blocks=[block])
    raw = bytes(pdu)
    parsed = DceRpc4(raw)
    svc = parsed[PNIOServiceReqPDU]
    print(raw.hex())
    print(svc.args_max, svc.args_length, svc.max_count, svc.offset, svc.actual_count)
    print(bytes(block).hex())


if __name__ == "__main__":
    {"control-be": control_be}[sys.argv[1]]()
