#!/usr/bin/env python3
"""Scores the anti-spam corpus with the reference engine and stores its results.

    tools/spamcorpus/reference.py data/antispam/corpus/mails data/antispam/corpus/reference.txt

Runs the distribution's `spamassassin` command once over the corpus as its users run it: its own
configuration and rule files unchanged (the default plugin set of /etc/spamassassin/*.pre), -L (local
tests only, no network), -t, and only Bayes and auto-welcomelisting switched off with --cf.  One more
--cf line adds a header that lists the rules that fired with their scores, which changes no score.
Writes one line a mail: its file name, the score and the rules that fired with their scores.

With --compare FILE it writes nothing and prints where FILE (a results file of the same form, e.g.
written by our engine's corpus test with TALVEX_SPAM_CORPUS_RESULTS=FILE) differs from the reference run.
With --verify FILE it checks that the stored results FILE are what the installed reference engine gives
(exit 0; 1 when they differ; 77, a skip, when the reference engine or another version of it is installed).
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

RULES_DIR = "/usr/share/spamassassin"


def reference_version():
    out = subprocess.run(["spamassassin", "--version"], capture_output=True, text=True, check=True).stdout
    m = re.search(r"version (\S+)", out)
    return m.group(1) if m else "unknown"


# What the comparison switches off; everything else is the reference's default.
REFERENCE_SETTINGS = ["use_bayes 0", "use_auto_whitelist 0"]
REPORT_HEADER = "add_header all TvxTests _TESTSSCORES(,)_"


def run_reference(mail_dir, rules_dir):
    names = sorted(f for f in os.listdir(mail_dir) if f.endswith(".eml"))
    with tempfile.TemporaryDirectory() as tmp:
        mbox = os.path.join(tmp, "corpus.mbox")
        with open(mbox, "wb") as out:
            for i, n in enumerate(names):
                with open(os.path.join(mail_dir, n), "rb") as f:
                    data = f.read()
                if not data.endswith(b"\n"):
                    data += b"\n"
                # The batch may come back in another order: the separator line names the mail.
                out.write(b"From corpus-%d@localhost Thu Jan  1 00:00:00 2026\n" % i + data + b"\n")
        # A user of its own (an empty home): no preferences of this machine's users.
        env = dict(os.environ, HOME=tmp)
        command = ["spamassassin", "-L", "-t", "--mbox"]
        command += [f"--cf={line}" for line in REFERENCE_SETTINGS + [REPORT_HEADER]]
        if rules_dir != RULES_DIR:
            command += ["-C", rules_dir]
        result = subprocess.run(command + [mbox], capture_output=True, env=env, check=True)
    pieces = re.split(rb"(?m)^From corpus-(\d+)@localhost .*\n", result.stdout)[1:]
    messages = {names[int(pieces[i])]: pieces[i + 1] for i in range(0, len(pieces) - 1, 2)}
    if len(messages) != len(names):
        sys.exit(f"reference gave {len(messages)} results for {len(names)} mails")
    results = {}
    for name, msg in sorted(messages.items()):
        msg = msg.replace(b"\r\n", b"\n")
        head = msg.split(b"\n\n", 1)[0].decode("utf-8", "replace")
        head = re.sub(r"\n[ \t]+", " ", head)
        m = re.search(r"(?m)^X-Spam-TvxTests: ?(.*)$", head)
        if not m:
            sys.exit(f"no result header for {name}")
        tests = {}
        for item in re.sub(r"\s", "", m.group(1)).split(","):
            if item and item != "none":
                rule, _, score = item.partition("=")
                tests[rule] = float(score)
        results[name] = tests
    return results


def write_results(path, results, version):
    with open(path, "w") as f:
        f.write(f"# reference results of spamassassin {version} -L -t in its default configuration (Bayes and "
                f"auto-welcomelist off) on the rule files of {RULES_DIR};\n")
        f.write("# written by tools/spamcorpus/reference.py: mail, score, rules that fired with their scores\n")
        for name in sorted(results):
            tests = results[name]
            score = sum(tests.values())
            rules = ",".join(f"{r}={tests[r]:g}" for r in sorted(tests))
            f.write(f"{name}\t{score:.3f}\t{rules}\n")


def read_results(path):
    results = {}
    with open(path) as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            name, score, rules = (line.rstrip("\n").split("\t") + [""])[:3]
            results[name] = {r.partition("=")[0]: float(r.partition("=")[2]) for r in rules.split(",") if r}
    return results


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("mails")
    ap.add_argument("output", nargs="?")
    ap.add_argument("--compare", help="a results file to compare with the reference run")
    ap.add_argument("--verify", help="stored results to check against the reference run")
    ap.add_argument("--rules", default=RULES_DIR)
    args = ap.parse_args()
    if not shutil.which("spamassassin") or not os.path.isdir(args.rules):
        print("the reference engine is not installed")
        return 77
    if args.verify:
        with open(args.verify) as f:
            first = f.readline()
        version = reference_version()
        if f"spamassassin {version} " not in first:
            print(f"stored results are of another version than the installed {version}; regenerate them")
            return 77
        stored = read_results(args.verify)
        results = run_reference(args.mails, args.rules)
        differing = [n for n in sorted(set(stored) | set(results)) if stored.get(n) != results.get(n)]
        for n in differing:
            print(f"{n}: stored {stored.get(n)}, reference now {results.get(n)}")
        print(f"{len(results) - len(differing)} of {len(results)} stored results are current")
        return 1 if differing else 0
    results = run_reference(args.mails, args.rules)
    if args.compare:
        ours = read_results(args.compare)
        same = close = 0
        for name, ref in sorted(results.items()):
            mine = ours.get(name, {})
            rs, ms = sum(ref.values()), sum(mine.values())
            same += (rs >= 5) == (ms >= 5)
            close += abs(rs - ms) <= 0.5
            if abs(rs - ms) > 0.5 or (rs >= 5) != (ms >= 5):
                only_ref = sorted(set(ref) - set(mine))
                only_ours = sorted(set(mine) - set(ref))
                print(f"{name}: reference {rs:.2f} ours {ms:.2f}; only reference {only_ref}; only ours {only_ours}")
        print(f"same verdict {same}/{len(results)}, within 0.5 points {close}/{len(results)}")
        return 0
    if not args.output:
        ap.error("an output file is needed")
    write_results(args.output, results, reference_version())
    print(f"{len(results)} results in {args.output}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
