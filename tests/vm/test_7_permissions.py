"""A user without rights to the ports (0660 root:dialout) is told to join dialout; in
dialout the same user's commands work."""

import machine


class Permissions(machine.VmCase):
    uart = ()
    usb = ()

    def test_a_user_outside_dialout_is_told_to_join_it(self):
        for port in ("ttyUSB0", "ttyS1"):
            with self.subTest(port=port):
                self.assertIn("crw-rw----    1 root     dialout",
                              self.vm.run(f"ls -l /dev/{port}").out)
                r = self.cli_json(f"versions --port {port}", user="kuser")
                self.assertEqual(r.rc, 1, r)
                (why,) = r.json["no_answer"]
                self.assertEqual(why["reason"], "no_permission", why)
                self.assertIn("dialout", why["message"])
                self.assertIn("dialout", r.err)

        r = self.cli_json("ports", user="kuser")
        ports = {p["name"]: p for p in r.json["ports"]}
        for port in ("ttyUSB0", "ttyS1"):
            self.assertEqual(ports[port]["problem"], "no_permission", ports[port])
            self.assertIn("dialout", ports[port]["problem_text"])

    def test_the_same_user_in_dialout_reads_and_writes(self):
        for port in ("ttyUSB0", "ttyS1"):
            with self.subTest(port=port):
                r = self.cli_json(f"versions --port {port}", user="kdial")
                self.assertEqual(r.rc, 0, r)
                self.assertTrue(r.json["devices"][0]["connected"])
                r = self.cli(f"download --port {port} /pkg/package.bin", user="kdial")
                self.assertEqual(r.rc, 0, r)


if __name__ == "__main__":
    machine.main()
