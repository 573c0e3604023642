"""What the single-purpose peers over controller.py share: the device's first port submodule, the run
of one mode with controller.py's exit statuses, and the command line of such a peer."""
import argparse

import controller as ctl


def first_port(dev):
    port = next((s for s in dev.subs if s.subslot & 0xF000 == 0x8000 and s.subslot & 0xFF), None)
    ctl.check(port is not None, "the scenario has no port submodule")
    return port


def run(mode, args):
    """Runs mode(c, args) on a controller for args.scenario; 0 passed, 1 failed, 3 no answer, 4 not yet."""
    dev = ctl.Device(args.scenario, args.device_ip)
    c = ctl.Controller(args, dev)
    ctl.log("%s: %s at %s (%s)" % (args.mode, dev.name, dev.ip, ctl.mac_text(dev.mac)))
    try:
        mode(c, args)
    except ctl.NoAnswer as e:
        ctl.log("NO ANSWER: %s" % e)
        return 3
    except ctl.NotYet as e:
        ctl.log("NOT YET: %s" % e)
        return 4
    except ctl.Fail as e:
        ctl.log("FAIL: %s" % e)
        return 1
    ctl.log("PASS %s" % args.mode)
    return 0


def main(modes):
    """MODE --iface IF --scenario DEVICE.json --device-ip IP [--seconds S]: runs modes[MODE]."""
    p = argparse.ArgumentParser()
    p.add_argument("mode", choices=sorted(modes))
    p.add_argument("--iface", required=True)
    p.add_argument("--scenario", required=True)
    p.add_argument("--device-ip", required=True)
    p.add_argument("--seconds", type=float, default=5.0)
    args = p.parse_args()
    return run(modes[args.mode], args)
