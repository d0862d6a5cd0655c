"""Plug, unplug and plug again under `station` and `watch`: the adapter comes and goes
through QMP while the command runs, as a cable at a bench."""

import json
import os
import re

import machine

# The device's state before an update (kendral-devsim's defaults).
OLD_STATE = {"ui": 101, "dsp": 102, "gps": 103, "db": 20240115, "sound": 3}


class PlugUnplugPlug(machine.VmCase):
    """The machine starts without the adapter."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.expected = machine.expected_parts(
            cls.package, machine.reference_download(cls.work, cls.package))

    def wait_output(self, name, text, timeout=60):
        self.vm.wait_for(f"grep -q {machine.quote(text)} /tmp/{name}.out /tmp/{name}.err",
                         timeout)

    def report(self):
        out = self.vm.run("cat /tmp/report.jsonl 2>/dev/null").out
        return [json.loads(line) for line in out.splitlines()]

    def wait_report(self, lines):
        self.vm.wait_for(f"[ $(cat /tmp/report.jsonl 2>/dev/null | wc -l) -ge {lines} ]", 90)
        return self.report()

    def check_updated(self, line, device):
        self.assertEqual(line["result"], "updated", line)
        self.assertEqual(line["port"], "ttyUSB0")
        self.assertEqual((line["usb"]["vendor_id"], line["usb"]["product_id"]),
                         ("0403", "6001"), line)
        for part in line["parts"]:
            self.assertEqual(part["result"], "written", part)
            self.assertEqual(part["acked"], part["units"], part)
        # What the report says was written is what the device holds.
        for part, data in self.expected.items():
            self.assertEqual(device.stored(part), data, part)
        m = machine.manifest()
        after = line["after"]
        self.assertEqual((after["ui"], after["dsp"], after["gps"]),
                         (m["ui"]["version"], m["dsp"]["version"], m["gps"]["version"]))

    def test_station_updates_the_device_at_each_plug(self):
        device = self.device("usb")
        self.vm.start("station", "echo $$ >/tmp/station.pid; exec kendral-cli station "
                                 "--port ttyUSB0 --report /tmp/report.jsonl /pkg/package.bin")
        self.wait_output("station", "does not exist yet; it is watched for")

        self.plug_usb(device)
        (first,) = self.wait_report(1)
        self.check_updated(first, device)

        self.vm.unplug_usb()
        self.wait_output("station", "unplugged")

        # The same device again, as it was before its update.
        for key, value in OLD_STATE.items():
            self.assertEqual(device.command(f"set {key} {value}"), "ok")
        for part in self.expected:
            os.remove(os.path.join(device.store, part + ".bin"))
        self.plug_usb(device)
        first_again, second = self.wait_report(2)
        self.assertEqual(first_again, first)
        self.check_updated(second, device)

        self.vm.run("kill -INT $(cat /tmp/station.pid)")
        r = self.vm.finish("station", 30)
        self.assertEqual(r.rc, 0, r)
        self.assertIn("Summary: 2 updated, 0 failed", r.out)

    def test_watch_follows_the_adapter(self):
        device = self.device("usb")
        self.vm.start("watch", "echo $$ >/tmp/watch.pid; exec kendral-cli watch --port ttyUSB0")
        self.wait_output("watch", "Searching....")
        self.plug_usb(device)
        self.wait_output("watch", "Connected!")
        self.vm.unplug_usb()
        self.vm.wait_for("[ $(grep -c Searching /tmp/watch.out) -ge 2 ]")
        self.plug_usb(device)
        self.vm.wait_for("[ $(grep -c Connected /tmp/watch.out) -ge 2 ]")

        self.vm.run("kill -INT $(cat /tmp/watch.pid)")
        r = self.vm.finish("watch", 30)
        self.assertEqual(r.rc, 130, r)
        states = re.findall(r"Searching\.\.\.\.|Connected!|Disconnected!", r.out)
        self.assertEqual(states, ["Searching....", "Connected!", "Searching....", "Connected!"],
                         r.out)


if __name__ == "__main__":
    machine.main()
