"""The adapter pulled out in the middle of a write: at an image block, a sound block and
a DB packet. The tool says at once that the device went away, and which part it left."""

import json
import time

import machine

# (the part being written, its write command, the unit at which the cable is pulled,
# how the sentence names the part). The device keeps that unit's answer back until just
# before the tool's time-out, so that the cable is pulled while the tool waits for it.
CASES = [
    ("ui", "UWS", "block", 20, "UI image"),
    ("sound", "VWU", "block", 3, "sound data"),
    ("db", "DBW", "packet", 64, "GPS DB"),
]


class UnplugDuringWrite(machine.VmCase):
    """The machine starts without the adapter: each case plugs in a device of its own."""

    def test_unplug_in_the_middle_of_each_kind_of_part(self):
        for part, command, unit, index, name in CASES:
            with self.subTest(part=part):
                device = self.device("usb", ["--fault", f"{part}.{unit}{index}:late=T-10"])
                self.plug_usb(device)
                moment = f"rx {unit} {index} checksum ok"
                self.vm.start("dl", "exec kendral-cli download --json --port ttyUSB0 "
                                    "/pkg/package.bin")
                self.assertTrue(device.wait_log(f'"{command}"', 60), part)
                start = device.log_text().rfind(f'"{command}"')
                self.assertTrue(device.wait_log(moment, 60, start), part)
                pulled = time.monotonic()
                self.vm.unplug_usb()
                r = self.vm.finish("dl", 30)
                took = time.monotonic() - pulled
                print(f"\n[vm] unplug during the {name}: the tool ended {took:.1f} s after "
                      "the cable was pulled", flush=True)

                self.assertEqual(r.rc, 1, r)
                # Mostly a tenth of a second. A drain that ftdi_sio began just before the
                # disconnect asks the adapter whether it has sent everything (a USB
                # control request) and may stand for that request's 5 s time-out.
                self.assertLess(took, 8.0, r)
                doc = json.loads(r.out)
                # The port as it was when the device answered: its USB identity left
                # sysfs with the adapter.
                (port,) = doc["answered"]
                self.assertEqual((port["name"], port["vendor_id"], port["product_id"]),
                                 ("ttyUSB0", "0403", "6001"), port)
                error = doc["error"]
                self.assertEqual(error["code"], "device_left", error)
                self.assertEqual(error["part"], part, error)
                sentence = r.err.strip().splitlines()[-1]
                print(f"[vm]   {sentence}", flush=True)
                self.assertRegex(sentence, r"unplugged|went away|gone", sentence)
                self.assertIn(name, sentence)
                self.assertIn("--recovery", sentence)
                self.assertIsNone(device.stored(part), "a part cut short was kept")

                # The next run finds no port.
                v = self.cli_json("versions --port ttyUSB0")
                self.assertEqual(v.rc, 1, v)
                self.assertEqual(v.json["missing_ports"], ["ttyUSB0"], v.json)
                self.assertIn("no such port", v.err)


if __name__ == "__main__":
    machine.main()
