#!/usr/bin/env bash
# phy_link.test.sh's run with an adapter that takes speed settings as adapter parameters (0x0301007B/7C)
# and reports speed and duplex as parameters (0x0301007E/7F), in place of the MII area.
PHY_LINK_PATH=params exec bash "$(dirname "$0")/phy_link.test.sh" "$@"
