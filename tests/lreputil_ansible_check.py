#!/usr/bin/env python3
"""The Ansible collection (ansible/) run by the real ansible-playbook against
localhost, with the build's lreputil, on scratch registries imported from
lreputil_ansible_export.json: edits change only the jobs selected and only once,
check mode writes nothing, diff mode shows each change, a job lreputil cannot read
fails the task with lreputil's reason, the password appears in no output, and the
facts hold the jobs and findings; the collection passes ansible-lint. Exits 77
(skipped) when ansible or ansible-lint is not installed.

    tests/lreputil_ansible_check.py LREPUTIL SOURCE_DIR
"""

import hashlib
import json
import os
import shutil
import stat
import subprocess
import sys
import tempfile

SKIPPED = 77
PASSWORD = "Qx7-fleet-Secret"
NEW_PASSWORD = "Vz9-rotated-Secret"
CLIENT_7 = ["~ServiceBay/LREP/App7_3/59/1234/vol%d" % n for n in (1, 2, 3)]
UNREADABLE = "~ServiceBay/LREP/App9_3/59/2000/logs"

# Every play runs on this host, with the build's tool on the scratch registry.
PLAY = """
- hosts: localhost
  gather_facts: false
  module_defaults:
    group/lrep.lreputil.lreputil:
      lreputil: "{{ tool_path }}"
      registry_root: "{{ registry_root }}"
  tasks:
"""

EDITS = PLAY + """
    - name: client 7 copies incrementally
      lrep.lreputil.lreputil_job: &clear
        setting: force-full
        value: "0"
        where: [client_id=7]
      register: first
    - name: the same again
      lrep.lreputil.lreputil_job: *clear
      register: second
    - name: a port, stored
      lrep.lreputil.lreputil_value: &port
        key: ~ServiceBay/LREP
        name: nPort
        value: "10001"
      register: port_set
    - name: the port again
      lrep.lreputil.lreputil_value: *port
      register: port_again
    - name: the password it has
      lrep.lreputil.lreputil_value:
        key: ~ServiceBay/LREP
        name: sPassword
        value: "{{ password }}"
      register: password_same
    - name: a new password
      lrep.lreputil.lreputil_value:
        key: ~ServiceBay/LREP
        name: sPassword
        value: "{{ new_password }}"
      register: password_new
    - name: no port
      lrep.lreputil.lreputil_value: &no_port
        key: ~ServiceBay/LREP
        name: nPort
        state: absent
      register: port_unset
    - name: still no port
      lrep.lreputil.lreputil_value: *no_port
      register: port_unset_again
    - name: the host's facts
      lrep.lreputil.lreputil_facts:
    - name: each result as it should be
      ansible.builtin.assert:
        that:
          - first is changed
          - first.jobs | selectattr('result', 'eq', 'written') | map(attribute='section')
            | list == written
          - second is not changed
          - port_set is changed
          - port_again is not changed
          - password_same is not changed
          - password_new is changed
          - port_unset is changed
          - port_unset_again is not changed
          - lreputil.jobs | map(attribute='section') | list == listed
          - (lreputil.jobs | selectattr('section', 'eq', unreadable) | first).problem
            is search('symbolic link')
          - lreputil.findings | selectattr('key', 'eq', unreadable) | list | length > 0
          - lreputil.block_sizes | length == listed | length - 1
"""

PREVIEW = PLAY + """
    - lrep.lreputil.lreputil_job:
        setting: force-full
        value: "0"
        where: [client_id=7]
      register: jobs
    - lrep.lreputil.lreputil_value:
        key: ~ServiceBay/LREP
        name: sPassword
        value: "{{ new_password }}"
      register: secret
    - lrep.lreputil.lreputil_value:
        key: ~ServiceBay/LREP
        name: nPort
        state: absent
      register: port
    - ansible.builtin.assert:
        that:
          - jobs is changed
          - secret is changed
          - port is changed
          - jobs.jobs | selectattr('result', 'eq', 'would write') | list | length == 2
"""

UNREADABLE_JOB = PLAY + """
    - lrep.lreputil.lreputil_job:
        setting: force-full
        value: "0"
        where: [client_id=9]
"""


def fail(message):
    print(message)
    sys.exit(1)


def tree_digest(top):
    """Every path below top with its type, mode and content: equal digests mean
    nothing was created, changed or removed."""
    digest = hashlib.sha256()
    for directory, dirs, files in os.walk(top):
        dirs.sort()
        for name in [directory] + sorted(os.path.join(directory, f) for f in files):
            info = os.lstat(name)
            digest.update(("%s %o\n" % (os.path.relpath(name, top), info.st_mode)).encode())
            if stat.S_ISREG(info.st_mode):
                with open(name, "rb") as content:
                    digest.update(content.read())
            elif stat.S_ISLNK(info.st_mode):
                digest.update(os.readlink(name).encode())
    return digest.hexdigest()


class Harness:
    def __init__(self, tool, source, scratch):
        self.tool = tool
        self.source = source
        self.scratch = scratch
        self.outputs = []
        home = os.path.join(scratch, "home")
        os.mkdir(home)
        self.env = dict(
            os.environ,
            HOME=home,
            ANSIBLE_HOME=os.path.join(home, ".ansible"),
            ANSIBLE_LOCAL_TEMP=os.path.join(scratch, "local-tmp"),
            ANSIBLE_REMOTE_TEMP=os.path.join(scratch, "remote-tmp"),
            ANSIBLE_COLLECTIONS_PATH=os.path.join(source, "ansible"),
            ANSIBLE_NOCOLOR="1",
            ANSIBLE_FORCE_COLOR="0",
            ANSIBLE_RETRY_FILES_ENABLED="0",
            ANSIBLE_PYTHON_INTERPRETER=sys.executable,
        )
        self.inventory = os.path.join(scratch, "inventory")
        with open(self.inventory, "w") as inventory:
            inventory.write("localhost ansible_connection=local\n")

    def registry(self, name):
        """A scratch registry from the fixture, with one job section a symbolic link."""
        root = os.path.join(self.scratch, name)
        fixture = os.path.join(self.source, "tests", "lreputil_ansible_export.json")
        self.lreputil(root, "import", fixture, "--create")
        section = os.path.join(root, "Instance001", UNREADABLE[1:] + ".properties")
        os.rename(section, section + ".elsewhere")
        os.symlink(os.path.basename(section) + ".elsewhere", section)
        return root

    def lreputil(self, root, *args):
        run = subprocess.run([self.tool, "--registry-root", root, *args], capture_output=True,
                             text=True, check=False)
        if run.returncode not in (0, 1):
            fail("lreputil %s: %s" % (" ".join(args), run.stderr))
        return run

    def playbook(self, name, text, root, *options):
        path = os.path.join(self.scratch, name + ".yml")
        with open(path, "w") as playbook:
            playbook.write(text)
        extra = dict(tool_path=self.tool, registry_root=root, password=PASSWORD,
                     new_password=NEW_PASSWORD)
        return self.run_ansible(path, "-vvv", "--diff", "-e", json.dumps(extra), *options)

    def run_ansible(self, *args):
        return self.run(["ansible-playbook", "-i", self.inventory, *args])

    def run(self, command, cwd=None):
        run = subprocess.run(command, capture_output=True, text=True, env=self.env,
                             cwd=cwd or self.scratch, check=False)
        self.outputs.append(run.stdout + run.stderr)
        return run

    def checked(self, command, cwd=None):
        run = self.run(command, cwd)
        if run.returncode != 0:
            fail("%s: %s%s" % (" ".join(command), run.stdout, run.stderr))


def stored_force_full(harness, root):
    listed = json.loads(harness.lreputil(root, "--json", "job", "list").stdout)["jobs"]
    return {job["section"]: job["force_full"] for job in listed}


def check_edits(harness):
    root = harness.registry("edits")
    before = stored_force_full(harness, root)
    listed = sorted(before)
    extra = json.dumps(dict(written=CLIENT_7[:2], listed=listed, unreadable=UNREADABLE))
    run = harness.playbook("edits", EDITS, root, "-e", extra)
    if run.returncode != 0:
        fail("the edits playbook failed:\n" + run.stdout + run.stderr)
    after = stored_force_full(harness, root)
    expected = dict(before, **{section: 0 for section in CLIENT_7})
    if after != expected:
        fail("force_full after the edits: %s, expected %s" % (after, expected))
    port = harness.lreputil(root, "reg", "get", "~ServiceBay/LREP", "nPort")
    if port.returncode != 1:
        fail("nPort is still stored: " + port.stdout)
    password = harness.lreputil(root, "reg", "get", "~ServiceBay/LREP", "sPassword", "--value",
                                "--show-password")
    if password.stdout != NEW_PASSWORD + "\n":
        fail("the password was not replaced")


def check_preview(harness):
    root = harness.registry("preview")
    before = tree_digest(root)
    run = harness.playbook("preview", PREVIEW, root, "--check")
    if run.returncode != 0:
        fail("the check-mode playbook failed:\n" + run.stdout + run.stderr)
    if tree_digest(root) != before:
        fail("check mode changed the registry")
    for shown in ["+++ after: " + CLIENT_7[0], "-bFORCEFULL=1", "+bFORCEFULL=0",
                  "-sPassword=********", "+sPassword=******** (a new value)", "-nPort=10000"]:
        if shown not in run.stdout:
            fail("the diff lacks %r:\n%s" % (shown, run.stdout))
    if ("after: " + CLIENT_7[2]) in run.stdout:
        fail("the diff shows a job that does not change:\n" + run.stdout)


def check_unreadable_job(harness):
    root = harness.registry("unreadable")
    before = tree_digest(root)
    problem = json.loads(harness.lreputil(root, "--json", "job", "list").stdout)["jobs"]
    problem = next(job["problem"] for job in problem if job["section"] == UNREADABLE)
    run = harness.playbook("unreadable", UNREADABLE_JOB, root)
    if run.returncode == 0:
        fail("a job lreputil cannot read did not fail the task:\n" + run.stdout)
    # ansible shows the message as JSON text, its quotes escaped.
    if json.dumps(problem)[1:-1] not in run.stdout:
        fail("the failure lacks lreputil's reason %r:\n%s" % (problem, run.stdout))
    if tree_digest(root) != before:
        fail("a failed selection wrote the jobs that could be read")


def check_collection(harness):
    """The example playbooks parse, each module's documentation loads, and
    ansible-lint finds nothing in the collection."""
    collection = os.path.join(harness.source, "ansible", "ansible_collections", "lrep",
                              "lreputil")
    examples = os.path.join(collection, "playbooks")
    for name in sorted(os.listdir(examples)):
        harness.checked(["ansible-playbook", "--syntax-check", os.path.join(examples, name)])
    for module in sorted(os.listdir(os.path.join(collection, "plugins", "modules"))):
        harness.checked(["ansible-doc", "-t", "module", "lrep.lreputil." + module[:-3]])
    harness.checked(["ansible-lint", "--offline", "--nocolor"], cwd=collection)


def main():
    tool, source = sys.argv[1:3]
    for program in ("ansible-playbook", "ansible-lint"):
        if shutil.which(program) is None:
            print("%s is not installed (scripts/install-deps installs it)" % program)
            return SKIPPED
    with tempfile.TemporaryDirectory() as scratch:
        harness = Harness(tool, source, scratch)
        check_edits(harness)
        check_preview(harness)
        check_unreadable_job(harness)
        check_collection(harness)
        for output in harness.outputs:
            for secret in (PASSWORD, NEW_PASSWORD):
                if secret in output:
                    fail("a password appears in ansible's output:\n" + output)
    print("the collection's modules, check and diff modes, failures and facts OK")
    return 0


if __name__ == "__main__":
    sys.exit(main())
