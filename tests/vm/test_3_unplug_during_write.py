"""The adapter pulled out in the middle of a write: at an image block, a sound block and
a DB packet. The tool says at once that the device went away, and which part it left."""

import json
import time

import machine

# (what is being written, its write command, the line of the device's log after which
# the cable is pulled, how the sentence names the part)
CASES = [
    ("ui", "UWS", r"rx block 20 checksum ok", "UI image"),
    ("sound", "VWU", r"rx block 3 checksum ok", "sound data"),
    ("db", "DBW", r"rx packet 64 checksum ok", "GPS DB"),
]


class UnplugDuringWrite(machine.VmCase):
    usb = ()

    def test_unplug_in_the_middle_of_each_kind_of_part(self):
        device = self.usb_device
        for part, command, moment, name in CASES:
            with self.subTest(part=part):
                if device is None:
                    device = self.device("usb")
                    self.plug_usb(device)
                self.vm.start("dl", "exec kendral-cli download --json --port ttyUSB0 "
                                    "/pkg/package.bin")
                self.assertTrue(device.wait_log(f'"{command}"', 60), part)
                start = device.log_text().rfind(f'"{command}"')
                self.assertTrue(device.wait_log(moment, 60, start), part)
                self.vm.unplug_usb()
                pulled = time.monotonic()
                device = None
                r = self.vm.finish("dl", 60)
                took = time.monotonic() - pulled
                print(f"\n[vm] unplug during the {name}: the tool ended {took:.1f} s after "
                      "the cable was pulled", flush=True)

                self.assertEqual(r.rc, 1, r)
                self.assertLess(took, 5.0, r)
                error = json.loads(r.out)["error"]
                self.assertEqual(error["code"], "device_left", error)
                self.assertEqual(error["part"], part, error)
                sentence = r.err.strip().splitlines()[-1]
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
