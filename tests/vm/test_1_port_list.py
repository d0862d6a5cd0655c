"""The port list on the real drivers: the FTDI adapter and the UART, not the empty slots."""

import machine


class PortList(machine.VmCase):
    uart = ()
    usb = ()

    def test_lists_the_adapter_with_its_usb_identity_and_the_uart(self):
        r = self.cli_json("ports")
        self.assertEqual(r.rc, 0, r)
        ports = {p["name"]: p for p in r.json["ports"]}

        usb = ports["ttyUSB0"]
        self.assertEqual((usb["vendor_id"], usb["product_id"]), ("0403", "6001"))
        self.assertTrue(usb["can_open"], usb)
        self.assertTrue(ports["ttyS1"]["can_open"], ports["ttyS1"])
        # The 8250 driver's slots without a UART (type 0) are no ports.
        self.assertNotIn("ttyS2", ports)
        self.assertNotIn("ttyS3", ports)

        text = self.cli("ports").out
        self.assertRegex(text, r"ttyUSB0\s+USB 0403:6001")

    def test_passes_over_the_console_that_the_shell_holds(self):
        # ttyS0 is the guest's console, open in its shell (pid 1): listed, and busy.
        r = self.cli_json("ports")
        console = {p["name"]: p for p in r.json["ports"]}["ttyS0"]
        self.assertFalse(console["can_open"])
        self.assertEqual(console["problem"], "busy")
        self.assertEqual(console["holder"]["pid"], 1, console)

        # A search of every port finds the device on both ports and nowhere else.
        r = self.cli_json("versions")
        self.assertEqual(r.rc, 3, r)
        self.assertEqual(sorted(p["name"] for p in r.json["answered"]), ["ttyS1", "ttyUSB0"])


if __name__ == "__main__":
    machine.main()
