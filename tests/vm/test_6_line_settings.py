"""A session leaves both ports' line settings as it found them; the adapter's latency
timer is 1 ms while the tool has the port and put back afterwards."""

import machine

LATENCY = "/sys/class/tty/ttyUSB0/device/latency_timer"


class LineSettings(machine.VmCase):
    # The device keeps back its answer to one block until just before the tool's
    # time-out: a second in the middle of the session to look at the timer.
    uart = ["--fault", "ui.block10:late=T-10"]
    usb = ["--fault", "ui.block10:late=T-10"]

    def settings(self, port):
        r = self.vm.run(f"stty -g -F /dev/{port}")
        self.assertEqual(r.rc, 0, r)
        return r.out.strip()

    def latency(self):
        return int(self.vm.run(f"cat {LATENCY}").out)

    def test_settings_and_latency_timer_before_during_and_after(self):
        # As another program may leave them: not the tool's speed, and the common
        # adapters' default timer of 16 ms.
        self.vm.run(f"stty -F /dev/ttyUSB0 19200 -raw; stty -F /dev/ttyS1 9600 cs7 parenb;"
                    f"echo 16 >{LATENCY}")
        before = {p: self.settings(p) for p in ("ttyUSB0", "ttyS1")}
        latency_before = self.latency()

        self.vm.start("dl", "exec kendral-cli download --port ttyUSB0 /pkg/package.bin")
        self.assertTrue(self.usb_device.wait_log(r"rx block 10 checksum ok", 60))
        latency_during = self.latency()
        self.assertEqual(self.vm.finish("dl").rc, 0)
        latency_after = self.latency()
        print(f"\n[vm] latency_timer of ttyUSB0: {latency_before} ms before, "
              f"{latency_during} ms during, {latency_after} ms after the session", flush=True)
        self.assertEqual((latency_before, latency_during, latency_after), (16, 1, 16))

        r = self.cli("download --port ttyS1 /pkg/package.bin")
        self.assertEqual(r.rc, 0, r)
        self.assertEqual(self.cli("versions").rc, 3)  # a search over every port as well

        after = {p: self.settings(p) for p in ("ttyUSB0", "ttyS1")}
        self.assertEqual(after, before)
        self.assertEqual(self.latency(), 16)


if __name__ == "__main__":
    machine.main()
