// msp430battery.h - the control requests of the MICOM's battery and power
// driver ("/dev/msp430battery"), each passing one signed 32-bit integer,
// and the power commands of request 11. Shared by the controller's MICOM
// link and the board's MICOM model.
#pragma once

enum MicomRequest : unsigned {
    MICOM_CUTOFF_VOLT = 7,   // cut-off voltage, 10 mV, 0 = none
    MICOM_RESTART_VOLT = 8,  // restart voltage, 10 mV, 0 = none
    MICOM_WDT_PERIOD = 9,    // watchdog period in seconds, -1 = off
    MICOM_WDT_SERVE = 10,    // 1: serve the watchdog
    MICOM_POWER = 11,        // a power command (below)
    MICOM_TEMP_LIMIT = 13,   // temperature limit as a sensor count, 0 = none
    MICOM_UPGRADE = 14,      // the value of the power command 4 just sent
    MICOM_VERSION = 15,      // out: the low byte is the firmware version
    MICOM_REMOVE = 16,       // supply removal, value ignored
};

enum MicomPower {
    MICOM_PWR_OFF = 1,
    MICOM_PWR_RESET = 2,
    MICOM_PWR_HALT = 3,
    MICOM_PWR_UPGRADE = 4, // prepare for a firmware transfer
    MICOM_PWR_HIGH_TEMP = 5,
    MICOM_PWR_POWER_KEY = 6,
    MICOM_PWR_TIMER = 7,
    MICOM_PWR_WORKING_MODE = 255,
};
