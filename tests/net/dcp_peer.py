#!/usr/bin/python3
"""A DCP peer played by scapy's PROFINET DCP codec (scapy.contrib.pnio_dcp), independent of the module.

  dcp_peer.py requests STATION_MAC   prints one request frame (hex) per line, built by scapy
  dcp_peer.py answers PCAP           prints one line per DCP answer in the capture, decoded by scapy
  dcp_peer.py multicast NAME         prints the name multicast address (hashlib MD5)
"""
import hashlib
import sys

CONTROLLER = "00:0c:29:00:00:01"


def requests(station):
    from scapy.all import Ether, raw
    from scapy.contrib.pnio import ProfinetIO
    from scapy.contrib.pnio_dcp import ProfinetDCP
    frames = [
        Ether(dst="01:0e:cf:00:00:00", src=CONTROLLER) / ProfinetIO(frameID=0xFEFE)
        / ProfinetDCP(service_id=5, service_type=0, xid=1, reserved=1, option=255, sub_option=255,
                      dcp_data_length=4),
        Ether(dst="01:0e:cf:00:00:00", src=CONTROLLER) / ProfinetIO(frameID=0xFEFE)
        / ProfinetDCP(service_id=5, service_type=0, xid=2, reserved=1, option=2, sub_option=2,
                      dcp_block_length=9, name_of_station=b"station-a", dcp_data_length=13),
        Ether(dst=station, src=CONTROLLER) / ProfinetIO(frameID=0xFEFD)
        / ProfinetDCP(service_id=3, service_type=0, xid=3, option=2, sub_option=3, dcp_data_length=2),
        Ether(dst=station, src=CONTROLLER) / ProfinetIO(frameID=0xFEFD)
        / ProfinetDCP(service_id=4, service_type=0, xid=4, option=2, sub_option=2, dcp_block_length=10,
                      block_qualifier=1, name_of_station=b"dcp-peer", dcp_data_length=14),
        Ether(dst=station, src=CONTROLLER) / ProfinetIO(frameID=0xFEFD)
        / ProfinetDCP(service_id=4, service_type=0, xid=5, option=1, sub_option=2, dcp_block_length=14,
                      block_qualifier=1, ip="10.1.2.3", netmask="255.255.0.0", gateway="10.1.0.1",
                      dcp_data_length=18),
        Ether(dst=station, src=CONTROLLER) / ProfinetIO(frameID=0xFEFD)
        / ProfinetDCP(service_id=4, service_type=0, xid=6, option=1, sub_option=2, dcp_block_length=12,
                      block_qualifier=1, ip="10.9.9.9", netmask="255.255.0.0", gateway="0.0.0.0",
                      dcp_data_length=16),
        Ether(dst=station, src=CONTROLLER) / ProfinetIO(frameID=0xFEFD)
        / ProfinetDCP(service_id=3, service_type=0, xid=7, option=1, sub_option=2, dcp_data_length=2),
    ]
    for f in frames:
        print(raw(f).hex())


def block_text(b):
    name = type(b).__name__
    if name == "DCPNameOfStationBlock":
        return "name(%s)" % b.name_of_station.decode()
    if name == "DCPIPBlock":
        return "ip(%s,%s,%s,%s)" % (b.block_info, b.ip, b.netmask, b.gateway)
    if name == "DCPDeviceIDBlock":
        return "id(%04x,%04x)" % (b.vendor_id, b.device_id)
    if name == "DCPOEMIDBlock":
        return "oem(%04x,%04x)" % (b.vendor_id, b.device_id)
    if name == "DCPDeviceRoleBlock":
        return "role(%d)" % b.device_role_details
    if name == "DCPDeviceInstanceBlock":
        return "instance(%d,%d)" % (b.device_instance_high, b.device_instance_low)
    if name == "DCPDeviceOptionsBlock":
        return "options(%s)" % " ".join("%d/%d" % (o.option, o.sub_option) for o in b.device_options)
    if name == "DCPManufacturerSpecificBlock":
        return "vendor(%s)" % b.device_vendor_value.decode()
    if name == "DCPControlBlock":
        return "result(%d/%d:%d)" % (b.response, b.response_sub_option, b.block_error)
    if name == "DCPMACBlock":
        return "mac(%s)" % b.mac
    return "%s(%d/%d)" % (name, b.option, b.sub_option)


def answers(path):
    from scapy.all import Dot1Q, raw, rdpcap
    from scapy.contrib.pnio import ProfinetIO
    from scapy.contrib.pnio_dcp import ProfinetDCP
    for p in rdpcap(path):
        if Dot1Q not in p or ProfinetDCP not in p:
            continue
        d = p[ProfinetDCP]
        if d.service_type != 1:
            continue
        # Every byte of DCPDataLength must belong to a block.
        used = sum(len(raw(b)) for b in d.dcp_blocks)
        print("svc=%d xid=%d vlan=%d fid=%04x len=%s %s" % (
            d.service_id, d.xid, p[Dot1Q].vlan, p[ProfinetIO].frameID,
            "ok" if used == d.dcp_data_length else "bad(%d/%d)" % (used, d.dcp_data_length),
            " ".join(block_text(b) for b in d.dcp_blocks)))


def multicast(name):
    last = hashlib.md5(name.encode()).digest()[15]
    print("01:0e:cf:00:00:%02x" % (0x20 + (last & 0x1F)))


if __name__ == "__main__":
    {"requests": requests, "answers": answers, "multicast": multicast}[sys.argv[1]](sys.argv[2])
