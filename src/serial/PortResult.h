#pragma once

// Result of the serial port operations. Value 2 is not used.
enum PortResult : int {
    PORT_OK = 1,
    PORT_READ_ERROR = 3,
    PORT_WRITE_ERROR = 4,
    PORT_NOT_OPEN = 5,
    PORT_NO_PORTS = 6,
    PORT_BAUD_ZERO = 7,
    PORT_IN_USE = 8, // Open: another program holds the port; the object stays closed
};
