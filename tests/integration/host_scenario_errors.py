#!/usr/bin/python3
"""Bad scenario files against orbalix-host run: each ends with exit status 2 and a message that names
the JSON path and the reason, never with a crash or an assertion. The cases are the example device
with one change each, then a misspelt path, a directory and an endless file.

usage: host_scenario_errors.py HOST MODULE EXAMPLE.json WORKDIR
"""
import copy
import json
import os
import subprocess
import sys


def sub(d, *path):
    for p in path:
        d = d[p]
    return d


def station(d):
    return d["components"][0]["stations"][0]


def submodule(d, module):
    return station(d)["devices"][0]["modules"][module]["submodules"][0]


def setter(path, value):
    def change(d):
        sub(d, *path[:-1])[path[-1]] = value
    return change


def records(module, recs, kind=None):
    def change(d):
        s = submodule(d, module)
        s["startupRecords"] = recs
        if kind:
            s["kind"] = kind
    return change


def copied(**changes):
    """A second component copied from the first, with the changes given."""
    def change(d):
        c = copy.deepcopy(d["components"][0])
        c["zemNetId"] = "192.168.0.2.3.1"
        c.update(changes)
        d["components"].append(c)
    return change


def two_stations(d):
    c = d["components"][0]
    c["stationCount"] = 2
    c["stations"].append(copy.deepcopy(c["stations"][0]))
    c["stations"][1]["IP"] = "192.168.0.11"


C = ("components", 0)
CASES = [
    # (what, change, path named in the message, reason)
    ("tasks a number", setter(C + ("tasks",), 5), "components[0].tasks", "expected an object"),
    ("tasks an array", setter(C + ("tasks",), [1, 2]), "components[0].tasks", "expected an object"),
    ("MRP a text", setter(C + ("MRP",), "client"), "components[0].MRP", "expected an object"),
    ("MRP an array", setter(C + ("MRP",), [{"role": 1}]), "components[0].MRP", "expected an object"),
    ("MRP role in the device role", setter(C + ("MRP",), {"role": 1}), "components[0].MRP", "only in the controller role"),
    ("MRP domain index 0", setter(C + ("MRP",), {"domains": [{"index": 0}]}), "components[0].MRP.domains[0].index",
     "from 1"),
    ("MRP domain name too long", setter(C + ("MRP",), {"domains": [{"name": "d" * 241}]}),
     "components[0].MRP.domains[0].name", "at most 240"),
    ("MRP domain UUID not one", setter(C + ("MRP",), {"domains": [{"UUID": "ring"}]}),
     "components[0].MRP.domains[0].UUID", "not a UUID"),
    ("SNMP an array", setter(C + ("SNMP",), ["ro", "rw"]), "components[0].SNMP", "expected an object"),
    ("SNMP a number", setter(C + ("SNMP",), 161), "components[0].SNMP", "expected an object"),
    ("SNMP mode past 16 bits", setter(C + ("SNMP",), {"mode": 65536}), "components[0].SNMP.mode", "value too large"),
    ("SNMP mode a word", setter(C + ("SNMP",), {"mode": "on"}), "components[0].SNMP.mode", "not a number"),
    ("startupRecords an object",
     records(1, {"index": 1, "data": "00"}, "extra"),
     "components[0].stations[0].devices[0].modules[1].submodules[0].startupRecords", "expected an array"),
    ("start-up record a number", records(1, [7], "extra"),
     "components[0].stations[0].devices[0].modules[1].submodules[0].startupRecords[0]", "expected an object"),
    ("start-up record on a submodule with IO data", records(1, [{"index": 0x100, "data": "0102"}]),
     "components[0].stations[0].devices[0].modules[1].submodules[0].startupRecords", "kind extra"),
    ("start-up record over 65535 bytes", records(1, [{"index": 0x100, "data": "00" * 65536}], "extra"),
     "components[0].stations[0].devices[0].modules[1].submodules[0].startupRecords[0].data", "65535"),
    ("a station an array", lambda d: d["components"][0]["stations"].__setitem__(0, [1]),
     "components[0].stations[0]", "expected an object"),
    ("ports an object", setter(C + ("ports",), {"adapter": 1}), "components[0].ports", "expected an array"),
    ("clock drift beyond 1000 ppm", setter(C + ("ports",), [{"clockDriftPpb": 1000001}]),
     "components[0].ports[0].clockDriftPpb", "out of range"),
    ("clock offset a text", setter(C + ("ports",), [{"clockOffsetNs": "-5"}]),
     "components[0].ports[0].clockOffsetNs", "expected an integer"),
    ("clock drift on an interface", setter(C + ("ports",), [{"interface": "veth0", "clockDriftPpb": 5}]),
     "components[0].ports[0].clockDriftPpb", "not together with an interface"),
    ("cable to no component", setter(C + ("ports",), [{"cable": {"to": "nobody"}}]),
     "components[0].ports[0].cable.to", "names no other component"),
    ("cable to the component itself", setter(C + ("ports",), [{"cable": {"to": "PN-Device"}}]),
     "components[0].ports[0].cable.to", "names no other component"),
    ("cable port 0", setter(C + ("ports",), [{"cable": {"to": "x", "port": 0}}]),
     "components[0].ports[0].cable.port", "count from 1"),
    ("cable break without a time", setter(C + ("ports",), [{"cable": {"to": "x", "breaks": [{"for": 1}]}}]),
     "components[0].ports[0].cable.breaks[0].at", "seconds into the run"),
    ("cable break at a negative time", setter(C + ("ports",), [{"cable": {"to": "x", "breaks": [{"at": -1}]}}]),
     "components[0].ports[0].cable.breaks[0].at", "seconds from 0"),
    ("cable breaks an object", setter(C + ("ports",), [{"cable": {"to": "x", "breaks": {"at": 1}}}]),
     "components[0].ports[0].cable.breaks", "expected an array"),
    ("cable on an interface", setter(C + ("ports",), [{"interface": "veth0", "cable": {"to": "x"}}]),
     "components[0].ports[0].cable", "not together with an interface"),
    ("bridge on one port", setter(C + ("bridgeDelayNs",), 400), "components[0].bridgeDelayNs", "two ports"),
    ("IR values of an IO submodule", lambda d: submodule(d, 1).__setitem__("IR", {"MaxPortRxDelay": 5}),
     "components[0].stations[0].devices[0].modules[1].submodules[0].IR", "only an interface or a port"),
    ("isochronous values of an IO submodule not of kind extra",
     lambda d: submodule(d, 1).__setitem__("isochronous", {"timeBase": 125000}),
     "components[0].stations[0].devices[0].modules[1].submodules[0].isochronous", "only a submodule of kind extra"),
    ("a module a text", lambda d: station(d)["devices"][0]["modules"].__setitem__(0, "slot 0"),
     "components[0].stations[0].devices[0].modules[0]", "expected an object"),
    ("unknown key of a component", setter(C + ("cycleTime",), 1000), "components[0].cycleTime", "unknown key"),
    ("unknown key of a station", lambda d: station(d).__setitem__("Mask", "255.0.0.0"),
     "components[0].stations[0].Mask", "unknown key"),
    ("unknown key of a submodule", lambda d: submodule(d, 1).__setitem__("InputLength", 4),
     "components[0].stations[0].devices[0].modules[1].submodules[0].InputLength", "unknown key"),
    ("unknown key of the scenario", lambda d: d.__setitem__("component", []), "scenario.component", "unknown key"),
    ("components an object", lambda d: d.__setitem__("components", {}), "components", "expected an array"),
    ("EtherCAT slave without slot", setter(C + ("etherCatSlaves",), [{"port": 1001}]),
     "components[0].etherCatSlaves[0].slot", "required"),
    ("EtherCAT object data not hex", setter(C + ("etherCatSlaves",), [{"slot": 1, "objects": [{"index": 0x8000,
     "data": "0g"}]}]), "components[0].etherCatSlaves[0].objects[0].data", "hex bytes"),
    ("EtherCAT error result 0", setter(C + ("etherCatSlaves",), [{"slot": 1, "errors": [{"index": 0x8000}]}]),
     "components[0].etherCatSlaves[0].errors[0].result", "a non-zero ZEM result"),
    ("gateway tunnel peer without host records", setter(C + ("gatewayTunnelPeer",), True),
     "components[0].gatewayTunnelPeer", "needs hostRecords"),
    ("host records without the init word's port", setter(C + ("hostRecords",), [{"index": 256, "data": "01"}]),
     "components[0].hostRecords", "needs an initWord"),
    ("no components", lambda d: d.__setitem__("components", []), "components", "empty"),
    ("a copied component", copied(), "components[1].name", "the same as components[0]"),
    ("a copied component renamed", copied(name="PN-Device-2"), "components[1].objectId", "the same as components[0]"),
    ("a copied component with its own object id", copied(name="PN-Device-2", objectId="0x03030111"),
     "components[1].componentPort", "the same as components[0]"),
    ("output data of a device's submodule", lambda d: submodule(d, 2).__setitem__("outputData", "counter"),
     "components[0].stations[0].devices[0].modules[2].submodules[0].outputData", "only the submodules of a controller"),
    ("input data longer than the submodule's", lambda d: submodule(d, 1).__setitem__("inputData", "01" * 9),
     "components[0].stations[0].devices[0].modules[1].submodules[0].inputData", "9 bytes, the submodule has 8"),
    ("a component without a name", lambda d: d["components"][0].pop("name"), "components[0].name", "required"),
    # Without a ZEM port or with the router's own net id the component would answer no request.
    ("a component without a ZEM port", lambda d: d["components"][0].pop("componentPort"),
     "components[0].componentPort", "required, from 1"),
    ("ZEM port 0", setter(C + ("componentPort",), 0), "components[0].componentPort", "required, from 1"),
    ("the runtime's own net id", setter(C + ("zemNetId",), "192.168.0.1.1.1"), "components[0].zemNetId",
     "192.168.0.1.1.1 is the runtime's own net id"),
    ("a slot listed twice", lambda d: station(d)["devices"][0]["modules"].append(
        copy.deepcopy(station(d)["devices"][0]["modules"][1])),
     "components[0].stations[0].devices[0].modules", "slot 1 subslot 1 is listed twice"),
    ("no room for the station", setter(C + ("stationCount",), 0), "components[0].stationCount", "too few stations"),
    ("a cycle time with a fraction", setter(C + ("cycleTimeUs",), 1000.5), "components[0].cycleTimeUs",
     "a whole number expected"),
    ("a negative object id", setter(C + ("objectId",), -1), "components[0].objectId", "a number from 0 expected"),
    ("a cycle time past 64 bits", setter(C + ("cycleTimeUs",), 1e30), "components[0].cycleTimeUs", "value too large"),
    ("a multicast MAC", lambda d: station(d).__setitem__("MAC", "01-0e-cf-00-00-00"),
     "components[0].stations[0].MAC", "a group (multicast) address"),
    ("a non-contiguous subnet mask", lambda d: station(d).__setitem__("SubnetMask", "255.0.255.0"),
     "components[0].stations[0].IP", "no IP suite of a station"),
    ("a multicast address", lambda d: station(d).__setitem__("IP", "224.0.0.1"),
     "components[0].stations[0].IP", "no IP suite of a station"),
    ("the subnet's broadcast address", lambda d: station(d).__setitem__("IP", "192.168.0.255"),
     "components[0].stations[0].IP", "no IP suite of a station"),
    # No address yet (DCP or DHCP gives one) passes the IP check: the error is the next field's.
    ("address 0.0.0.0 with a mask, then a bad SendClockFactor",
     lambda d: station(d).update({"IP": "0.0.0.0", "SendClockFactor": "x"}),
     "components[0].stations[0].SendClockFactor", "not a number"),
    ("a gateway outside the subnet", lambda d: station(d).__setitem__("Gateway", "10.0.0.1"),
     "components[0].stations[0].IP", "no IP suite of a station"),
    ("two stations of one name", two_stations, "components[0].stations[1].NameOfStation",
     '"orbalix-device" is stations[0]\'s'),
    # Numbers are decimal or 0x-hex: a leading 0 is no octal, a sign or a blank no number.
    ("a number text with a plus", setter(C + ("cycleTimeUs",), "+1000"), "components[0].cycleTimeUs", "not a number"),
    ("a number text with a blank", setter(C + ("cycleTimeUs",), " 1000"), "components[0].cycleTimeUs", "not a number"),
    ("init flags past 16 bits", setter(C + ("initFlags",), 65536), "components[0].initFlags", "value too large"),
    # A length near 4 GiB must not wrap the image's sums back into it.
    ("input data length near 4 GiB", lambda d: submodule(d, 1).__setitem__("InputDataLength", 4294967295),
     "components[0].stations", "exceed the component's image"),
]

DEEP = 150000


def run(host, module, path):
    return subprocess.run([host, "run", path, "--module", module, "--virtual", "--for", "0"],
                          capture_output=True, text=True, timeout=120)


def main():
    if len(sys.argv) != 5:
        print(__doc__, file=sys.stderr)
        return 2
    host, module, example, work = sys.argv[1:]
    base = json.load(open(example))
    failed = 0
    files = []
    for what, change, path, reason in CASES:
        d = copy.deepcopy(base)
        change(d)
        files.append((what, json.dumps(d), path, reason))
    files.append(("nested 150,000 deep", '{"components":' + "[" * DEEP + "]" * DEEP + "}", "scenario", "nested"))
    files.append(("array as the scenario", "[" + json.dumps(base) + "]", "scenario", "expected an object"))
    # The parser keeps a repeated key; the first value would win over the one a user added last.
    twice = json.dumps(base).replace('"cycleTimeUs": 1000', '"cycleTimeUs": 1000, "cycleTimeUs": 2000', 1)
    files.append(("a key given twice", twice, "components[0].cycleTimeUs", "given twice"))
    zem = copy.deepcopy(base)
    zem["components"][0]["zem"] = [{"read": "0xFA80:0:96", "at": 0.5}]
    files.append(("a zem entry's key given twice", json.dumps(zem).replace('"at": 0.5', '"at": 0.5, "at": 0.2', 1),
                  "components[0].zem[0].at", "given twice"))
    for what, text, path, reason in files:
        name = os.path.join(work, "bad.json")
        with open(name, "w") as f:
            f.write(text)
        r = run(host, module, name)
        out = r.stdout + r.stderr
        ok = r.returncode == 2 and path + ":" in out and reason in out and "live allocations" not in out
        print(f"{'ok' if ok else 'FAIL'}: {what}: exit {r.returncode}")
        if not ok:
            failed += 1
            print("  expected", repr(path), repr(reason), "in:\n  " + out.strip()[-600:].replace("\n", "\n  "))
    # A path that is no scenario file: the reason after the path, no JSON error.
    paths = (("a misspelt path", os.path.join(work, "no-such.json"), "No such file or directory"),
             ("a directory", work, "Is a directory"),
             ("an endless file", "/dev/zero", "larger than 256 MiB"))
    for what, path, reason in paths:
        r = run(host, module, path)
        out = r.stdout + r.stderr
        ok = r.returncode == 2 and f"orbalix-host: {path}: {reason}" in out and "JSON" not in out
        print(f"{'ok' if ok else 'FAIL'}: {what}: exit {r.returncode}")
        if not ok:
            failed += 1
            print("  expected", repr(reason), "in:\n  " + out.strip()[-600:])
    # The example itself still runs.
    r = run(host, module, example)
    if r.returncode != 0 or "live allocations: 0" not in r.stdout:
        failed += 1
        print(f"FAIL: the example: exit {r.returncode}\n{r.stdout[-800:]}{r.stderr[-400:]}")
    # A number text with a leading 0 is decimal, not octal: slot "010" is slot 10.
    d = copy.deepcopy(base)
    station(d)["devices"][0]["modules"][1]["slot"] = "010"
    name = os.path.join(work, "slot.json")
    with open(name, "w") as f:
        json.dump(d, f)
    r = subprocess.run([host, "run", name, "--module", module, "--virtual", "--for", "1"],
                       capture_output=True, text=True, timeout=120)
    if r.returncode != 0 or "slot 10/1" not in r.stdout or "slot 8/1" in r.stdout:
        failed += 1
        print(f"FAIL: slot \"010\" is not slot 10: exit {r.returncode}\n{r.stdout[-800:]}{r.stderr[-400:]}")
    print(f"host_scenario_errors: {len(files) + len(paths) + 2 - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
