# -*- coding: utf-8 -*-
# One job setting on every job a selection picks, through lreputil job set.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
module: lreputil_job
short_description: A job setting on the LREP jobs that a selection picks
description:
  - Writes one setting, through the job context's own accessor, on every job that
    the selection picks as C(lreputil job list) picks them, with
    C(lreputil job set SETTING VALUE --where ...).
  - lreputil is asked first, with C(--dry-run), what would change; the write runs
    only when some job changes, and never in check mode. A job that already holds
    the value is not rewritten.
  - A job that lreputil cannot read, or would not write, fails the task before
    anything is written, with lreputil's own reason for each such job.
version_added: 1.0.0
author: LREP developers (@lrep)
extends_documentation_fragment:
  - lrep.lreputil.tool
options:
  setting:
    description:
      - The setting, as C(lreputil job set) names it (C(lreputil __complete
        writable-settings) lists them), e.g. C(force-full) or C(bytes-sent).
    type: str
    required: true
  value:
    description: The value, as C(lreputil job set) takes it.
    type: str
    required: true
  where:
    description:
      - Conditions C(FIELD=VALUE) or C(FIELD!=VALUE) that every job picked meets,
        as C(lreputil job list --where) takes them (fields as in its JSON).
    type: list
    elements: str
  missing:
    description: Fields that every job picked has not stored (C(--missing)).
    type: list
    elements: str
  section:
    description: Only the job of this section key (C(--where section=KEY)).
    type: str
  job_id:
    description: Only the jobs whose stored job id is this (C(--where job_id=N)).
    type: int
  all:
    description: Every job on the host (C(--all)).
    type: bool
"""

EXAMPLES = r"""
- name: No full copy for client 7's jobs
  lrep.lreputil.lreputil_job:
    setting: force-full
    value: "0"
    where:
      - client_id=7
      - force_full=1

- name: A fresh byte count for one job
  lrep.lreputil.lreputil_job:
    setting: bytes-sent
    value: "0"
    section: ~ServiceBay/LREP/App7_3/59/1234/mntdata
"""

RETURN = r"""
jobs:
  description:
    - Each job picked, as C(lreputil job set --json) tells it - C(section),
      C(old_value), C(value), C(result) (C(written), C(would write), C(unchanged))
      and C(error).
  returned: always
  type: list
  elements: dict
"""

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.lrep.lreputil.plugins.module_utils.lreputil import (
    TOOL_ARGUMENT_SPEC,
    fail,
    run_tool,
    value_line,
)

WRITES = ("written", "would write")


def selection(params):
    if params["all"]:
        return ["--all"]
    where = list(params["where"] or [])
    if params["section"] is not None:
        where.append("section=%s" % params["section"])
    if params["job_id"] is not None:
        where.append("job_id=%d" % params["job_id"])
    args = []
    for condition in where:
        args += ["--where", condition]
    for field in params["missing"] or []:
        args += ["--missing", field]
    return args


def set_jobs(module, args):
    """The tool's report of each job, or the task failed with its reasons."""
    status, report, message = run_tool(module, args)
    if status == 0 and report is not None:
        return report
    failed = [job for job in (report or {}).get("jobs", []) if job["result"] == "failed"]
    reasons = "".join("; %s: %s" % (job["section"], job["error"]) for job in failed)
    fail(module, status, (message or "lreputil printed no JSON object") + reasons,
         jobs=(report or {}).get("jobs", []))


def job_diff(report, job):
    return dict(
        before_header=job["section"],
        after_header=job["section"],
        before=value_line(report["value_name"], job["old_value"]),
        after=value_line(report["value_name"], job["value"]),
    )


def main():
    module = AnsibleModule(
        argument_spec=dict(
            setting=dict(type="str", required=True),
            value=dict(type="str", required=True),
            where=dict(type="list", elements="str"),
            missing=dict(type="list", elements="str"),
            section=dict(type="str"),
            job_id=dict(type="int"),
            all=dict(type="bool"),
            **TOOL_ARGUMENT_SPEC
        ),
        required_one_of=[("where", "missing", "section", "job_id", "all")],
        mutually_exclusive=[("all", "where"), ("all", "missing"), ("all", "section"),
                            ("all", "job_id")],
        supports_check_mode=True,
    )
    params = module.params
    args = ["job", "set", params["setting"], params["value"]] + selection(params)
    report = set_jobs(module, args + ["--dry-run"])
    if any(job["result"] in WRITES for job in report["jobs"]) and not module.check_mode:
        report = set_jobs(module, args)
    if not report["jobs"]:
        module.warn("no job matched the selection")
    changed_jobs = [job for job in report["jobs"] if job["result"] in WRITES]
    result = dict(changed=bool(changed_jobs), jobs=report["jobs"])
    if module._diff:
        result["diff"] = [job_diff(report, job) for job in changed_jobs]
    module.exit_json(**result)


if __name__ == "__main__":
    main()
