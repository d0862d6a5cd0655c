"""A second kendral-cli on the adapter while the first writes is refused, naming it."""

import json

import machine


class HeldPort(machine.VmCase):
    # The device keeps back its answers to three blocks until just before the tool's
    # time-out: three seconds in which the first program holds the port.
    usb = ["--fault", "ui.block10:late=T-10", "--fault", "ui.block11:late=T-10",
           "--fault", "ui.block12:late=T-10"]

    def test_second_program_is_refused_and_the_first_completes(self):
        self.vm.start("first", "echo $$ >/tmp/first.pid; "
                               "exec kendral-cli download --port ttyUSB0 /pkg/package.bin")
        self.assertTrue(self.usb_device.wait_log(r"rx block 10 checksum ok", 60))
        first_pid = int(self.vm.run("cat /tmp/first.pid").out)

        for command in ("versions --port ttyUSB0", "download --port ttyUSB0 /pkg/package.bin"):
            with self.subTest(command=command):
                r = self.cli_json(command)
                self.assertEqual(r.rc, 1, r)
                self.assertFalse(self.vm.finished("first"), "the first ended too soon")
                (why,) = r.json["no_answer"]
                print(f"\n[vm] {command}: {why['message']}", flush=True)
                self.assertEqual(why["reason"], "busy", why)
                self.assertIn(f"kendral-cli (pid {first_pid})", why["message"])
                self.assertIn(f"kendral-cli (pid {first_pid})", r.err)

        first = self.vm.finish("first", 60)
        self.assertEqual(first.rc, 0, first)
        self.assertIn("Download completed!", first.out)
        self.assertIsNotNone(self.usb_device.stored("db"))


if __name__ == "__main__":
    machine.main()
