// dm355_gio_util.h - GPIO lines 0..103 through the kernel's line files,
// and six filtered input tests for the power inputs and the card switch.
#pragma once

#include <initializer_list>

int dm355_gio_getname(char* buffer, int line);
int dm355_gio_read(int line);             // 1, 0 or -1
int dm355_gio_write(int line, int value); // 0, or -1 out of range
// Reads a line until it gives a level: a failed read is repeated after a
// short wait. For inputs that must be known before anything goes on (the
// power inputs at start, the selectors, the card switch). 1 or 0.
int dm355_gio_read_settled(int line);
// Drives several output lines to one level, in the order given.
void dm355_gio_write_lines(std::initializer_list<int> lines, int value);

int check_dc_gio_on(void);
int check_dc_gio_off(void);
int check_acc_gio_on(void);
int check_acc_gio_off(void);
int check_sd_gio_connected(void);
int check_sd_gio_disconnected(void);

// Line numbers used by the controller.
enum {
    GIO_WATCHDOG = 0,
    GIO_DC = 4,
    GIO_ACC = 6,
    GIO_SD = 11,
    GIO_MENU = 102,
    GIO_FORMAT = 103,
};
