"""Every part of a package over the FTDI adapter (ftdi_sio) and over the UART (8250)."""

import machine


class EveryPart(machine.VmCase):
    uart = ()
    usb = ()

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.expected = machine.expected_parts(
            cls.package, machine.reference_download(cls.work, cls.package))

    def download_every_part(self, port, device):
        r = self.cli_json(f"versions --port {port}")
        self.assertEqual(r.rc, 0, r)
        self.assertTrue(r.json["devices"][0]["connected"], r)

        r = self.cli_json(f"download --port {port} /pkg/package.bin")
        self.assertEqual(r.rc, 0, r)
        self.assertTrue(r.json["completed"], r.json)
        results = {p["part"]: p["result"] for p in r.json["devices"][0]["parts"]}
        self.assertEqual(results, dict.fromkeys(["ui", "dsp", "gps", "sound", "db"],
                                                "written"))
        for part, data in self.expected.items():
            self.assertEqual(device.stored(part), data, part)

        # The speeds the tool set went through the driver to the device's line.
        log = device.log_text()
        self.assertIn("line at 4800 baud", log)
        self.assertIn("line at 115200 baud", log)

    def test_over_the_usb_adapter(self):
        self.download_every_part("ttyUSB0", self.usb_device)

    def test_over_the_uart(self):
        self.download_every_part("ttyS1", self.uart_device)


if __name__ == "__main__":
    machine.main()
