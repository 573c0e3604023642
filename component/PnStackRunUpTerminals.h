// Step of the run-up of hardware mode: station 0's terminals on an EtherCAT bus.
#pragma once

class CPnStack;
class CPnStation;

// Station 0's real submodules from the terminal slots the linked object reports, the terminal port
// entries and image areas of its PROFINET terminals. Nothing when the slot count cannot be read.
void PnRunUpTerminals(CPnStack& stack, CPnStation& station0);
