#!/usr/bin/env bash
# The controller and the module's own device on one wire in virtual time: the controller finds the
# device by its NameOfStation, probes its address, connects, and both sides exchange cyclic data.
# Read from the capture by tshark.
source "$(dirname "$0")/host_controller_lib.sh" controller.json

[ "$(count "pn_dcp.service_id == 5 && pn_dcp.service_type == 0 && eth.src == $ctl && pn_dcp.suboption_device_nameofstation == \"orbalix-device\"")" -ge 1 ] ||
    fail "no Identify by the device's NameOfStation from the controller"
[ "$(count "pn_dcp.service_id == 5 && pn_dcp.service_type == 1 && eth.src == $dev && eth.dst == $ctl")" -ge 1 ] ||
    fail "no Identify answer from the device"
[ "$(count "arp.opcode == 1 && eth.src == $ctl && arp.dst.proto_ipv4 == 192.168.0.10")" -ge 1 ] ||
    fail "no ARP probe of the device's address"
[ "$(count "pn_io.opnum == 0 && dcerpc.pkt_type == 0 && ip.src == 192.168.0.1 && ip.dst == 192.168.0.10")" -ge 1 ] ||
    fail "no Connect request"
[ "$(count "pn_io.opnum == 0 && dcerpc.pkt_type == 2 && ip.src == 192.168.0.10 && pn_io.error_code == 0")" -ge 1 ] ||
    fail "no good Connect response"
check_cyclic_exchange
echo "host_controller_device: passed"
