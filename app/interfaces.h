// The program's text interfaces: "dumb" (the default) and "dummy".
#pragma once
#include "core/controls.h"

extern control_mode dumb_control_mode;
extern control_mode dummy_control_mode;

control_mode* interface_d_loader();
control_mode* interface_D_loader();

// Makes the two interfaces the list and "dumb" the current one.
void install_interfaces(controls_module* m);
