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
    // A read or write found the line hung up (the device unplugged, the far end of a
    // pseudo-terminal closed), or Open found that the device the link follows has left
    // its port (the node gone or another one): the device left the line. Unlike
    // PORT_READ_ERROR it is not silence, and nothing more will come on this port.
    PORT_DEVICE_LEFT = 9,
};
