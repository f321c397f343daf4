"""Grouper through the plug-in library, against the korvel command."""

from __future__ import annotations

import itertools
import json
import os
import subprocess
import sys
import threading
import traceback
from pathlib import Path

import pytest

import korvel
from conftest import DEMO, DEMO_KEY_FILE, NEXT_KEY_FILE, SOURCE, command_group

DEMO_KEY = DEMO_KEY_FILE.read_text().splitlines()[0]


def test_demo_spells_answer_as_the_command(grouper, demo_lines, demo_answers):
    assert len(demo_answers) == len(demo_lines) == 60
    assert [grouper.group(line) for line in demo_lines] == demo_answers
    assert [grouper.group(json.loads(line)) for line in demo_lines] == demo_answers
    assert [grouper.group(line.encode()) for line in demo_lines] == demo_answers


def test_group_spell_wraps_a_bare_spell(grouper, demo_lines, demo_answers):
    for line, answer in zip(demo_lines, demo_answers):
        request = json.loads(line)
        if set(request) != {"Group", "Spell"} or request["Group"] not in ("APC", "NAC"):
            continue
        assert grouper.group_spell(request["Spell"], request["Group"]) == answer
        assert grouper.group_spell(json.dumps(request["Spell"]), request["Group"]) == answer
    with pytest.raises(ValueError, match="APC, NAC"):
        grouper.group_spell({"Id": "S"}, "apc")


@pytest.mark.parametrize("jobs", [1, 2, 7])
def test_group_many_keeps_input_order(grouper, demo_lines, demo_answers, jobs):
    # Mixed kinds of request, and more of them than one batch per thread.
    requests = [json.loads(line) if i % 2 else line for i, line in enumerate(demo_lines)] * 23
    assert list(grouper.group_many(iter(requests), jobs=jobs)) == demo_answers * 23


def test_group_many_reads_requests_as_needed(grouper, demo_lines, demo_answers):
    endless = itertools.cycle(demo_lines)
    first = list(itertools.islice(grouper.group_many(endless, jobs=3), 500))
    assert first == list(itertools.islice(itertools.cycle(demo_answers), 500))


def test_group_many_refuses_a_bad_thread_count(grouper):
    for jobs in (0, -1, 1.5):
        with pytest.raises(ValueError):
            grouper.group_many([], jobs=jobs)


UNGROUPABLE = {
    "not JSON": "this is not JSON",
    "empty text": "",
    "trailing text": '{"Group":"APC","Spell":{}} x',
    "no Group": {"Spell": {"Id": "S1", "Episodes": []}},
    "a NUL after a whole request": b'{"Group":"APC","Spell":{"Id":"S1","Episodes":[]}}\0 rest',
    "not serialisable": {"Group": "APC", "Spell": {"Id": {1, 2}}},
    "not UTF-8 encodable": '{"Group":"APC","Spell":{"Id":"\ud800"}}',
    "a JSON array": [1, 2],
}


@pytest.mark.parametrize("request_", UNGROUPABLE.values(), ids=UNGROUPABLE.keys())
def test_a_request_that_cannot_be_grouped_gives_an_empty_answer(grouper, request_):
    assert grouper.group(request_) == {}


def test_bad_requests_lose_nothing_of_a_batch(grouper, demo_lines, demo_answers):
    requests, expected = [], []
    for line, answer, bad in zip(demo_lines, demo_answers, itertools.cycle(UNGROUPABLE.values())):
        requests += [line, bad]
        expected += [answer, {}]
    assert list(grouper.group_many(requests, jobs=4)) == expected


def test_an_answer_larger_than_the_first_buffer(grouper, command, demo_data, demo_lines):
    request = json.loads(demo_lines[0])
    template = request["Spell"]["Episodes"][0]
    request["Spell"]["Episodes"] = [dict(template, Id=f"episode-{i:03}-" + "x" * 200) for i in range(87)]
    line = json.dumps(request)
    [expected] = command_group(command, demo_data, [line])
    assert len(expected) > 4 * 4096
    assert grouper.group(line) == json.loads(expected)
    assert list(grouper.group_many([line] * 8, jobs=4)) == [json.loads(expected)] * 8


def test_schema_is_the_command_s(grouper, command, demo_data):
    finished = subprocess.run(
        [str(command), "schema", "--data", str(demo_data), "--key-file", str(DEMO_KEY_FILE)],
        capture_output=True,
        check=True,
    )
    schema = grouper.schema()
    assert schema == json.loads(finished.stdout)
    assert [mode["Name"] for mode in schema["SpellEpisode"]["Modes"]] == ["APC", "NAC"]


def test_two_releases_answer_each_from_their_own_data(library, demo_data, next_data, demo_lines, command):
    """Two Groupers in one process, called in turn and from threads at once."""
    this = korvel.Grouper(demo_data, key_file=DEMO_KEY_FILE, library=library)
    other = korvel.Grouper(next_data, key_file=NEXT_KEY_FILE, library=library)
    expected_this = [json.loads(line) for line in command_group(command, demo_data, demo_lines)]
    expected_other = [json.loads(line) for line in command_group(command, next_data, demo_lines, NEXT_KEY_FILE)]
    changed = [i for i, (a, b) in enumerate(zip(expected_this, expected_other)) if a != b]
    assert len(changed) >= 3, "the next release must answer some demo spells differently"

    for line, answer_this, answer_other in zip(demo_lines, expected_this, expected_other):
        assert this.group(line) == answer_this
        assert other.group(line) == answer_other

    results = {}

    def run(name, grouper):
        results[name] = list(grouper.group_many(demo_lines * 10, jobs=3))

    threads = [threading.Thread(target=run, args=pair) for pair in (("this", this), ("other", other))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert results["this"] == expected_this * 10
    assert results["other"] == expected_other * 10
    this.close()
    other.close()


def test_closed_grouper_refuses_calls(library, demo_data, demo_lines):
    with korvel.Grouper(demo_data, key=DEMO_KEY, library=library) as grouper:
        assert grouper.group(demo_lines[0])["Success"] is True
    assert "closed" in repr(grouper)
    with pytest.raises(korvel.KorvelError, match="closed"):
        grouper.group(demo_lines[0])
    # A new copy after a closed one gets its own data set.
    with korvel.Grouper(demo_data, key=DEMO_KEY, library=library) as again:
        assert again.group(demo_lines[0]) == korvel.Grouper(demo_data, key=DEMO_KEY, library=library).group(demo_lines[0])


def data_check_problems(command, directory, key_file=DEMO_KEY_FILE):
    finished = subprocess.run(
        [str(command), "data", "check", "--json", "--key-file", str(key_file), str(directory)],
        capture_output=True,
        check=False,
    )
    return json.loads(finished.stdout)["problems"]


def test_failed_preparation_says_what_data_check_says(library, command, demo_data, tmp_path):
    wrong_key = "0123456789abcdef"
    key_file = tmp_path / "wrong.key"
    key_file.write_text(wrong_key + "\n")
    expected = data_check_problems(command, demo_data, key_file)
    assert expected and any("key is probably wrong" in problem for problem in expected)
    for how in ({"key": wrong_key}, {"key_file": key_file}):
        with pytest.raises(korvel.PreparationError) as raised:
            korvel.Grouper(demo_data, library=library, **how)
        assert raised.value.problems == expected
        message = str(raised.value)
        assert message.startswith(f"the plug-in could not be prepared with the data in {demo_data}/")
        assert all(problem in message for problem in expected)
        assert wrong_key not in message and DEMO_KEY not in message

    # Plain, unencrypted data: the files are not where the plug-in looks.
    with pytest.raises(korvel.PreparationError) as raised:
        korvel.Grouper(DEMO, key_file=DEMO_KEY_FILE, library=library)
    assert raised.value.problems == data_check_problems(command, DEMO)
    assert "encrypt it with `korvel data encrypt`" in str(raised.value)


def set_up_cases(tmp_path):
    long_key = tmp_path / "long.key"
    long_key.write_text("a" * 17 + "\n")
    return {
        "missing directory": (
            {"data_dir": tmp_path / "nowhere", "key": DEMO_KEY},
            f"the data directory {tmp_path / 'nowhere'} does not exist",
        ),
        "a file, not a directory": (
            {"data_dir": DEMO_KEY_FILE, "key": DEMO_KEY},
            f"{DEMO_KEY_FILE} is not a directory: name the directory that holds the six data files",
        ),
        "short key": (
            {"key": "short"},
            "the key given is not usable: it has 5 characters, not exactly 16 (the key must be "
            "exactly 16 printable ASCII characters)",
        ),
        "key with a control character": (
            {"key": "abcdefgh\tbcdefgh"},
            "character 9 is not a printable ASCII character",
        ),
        "long key file": (
            {"key_file": long_key},
            f"the first line of the key file {long_key} is not a usable key: it has 17 characters",
        ),
        "missing key file": ({"key_file": tmp_path / "none.key"}, f"cannot read the key file {tmp_path / 'none.key'}"),
        "key file is a directory": ({"key_file": tmp_path}, "is a directory; give the file whose first line is the key"),
        "both key and key file": ({"key": DEMO_KEY, "key_file": DEMO_KEY_FILE}, "not both"),
        "no key at all": ({}, "no key for the data files: give key=... or key_file=..., or set KORVEL_DATA_FILE_KEY"),
    }


@pytest.mark.parametrize(
    "case",
    ["missing directory", "a file, not a directory", "short key", "key with a control character", "long key file",
     "missing key file", "key file is a directory", "both key and key file", "no key at all"],
)
def test_set_up_errors(library, demo_data, tmp_path, monkeypatch, case):
    monkeypatch.delenv("KORVEL_DATA_FILE_KEY", raising=False)
    arguments, expected = set_up_cases(tmp_path)[case]
    arguments = {"data_dir": demo_data, **arguments}
    with pytest.raises(korvel.PreparationError) as raised:
        korvel.Grouper(library=library, **arguments)
    assert expected in str(raised.value)


def test_key_from_the_environment(library, demo_data, demo_lines, demo_answers, monkeypatch):
    monkeypatch.setenv("KORVEL_DATA_FILE_KEY", DEMO_KEY)
    with korvel.Grouper(demo_data, library=library) as grouper:
        assert grouper.group(demo_lines[0]) == demo_answers[0]
        assert DEMO_KEY not in repr(grouper) and DEMO_KEY not in repr(vars(grouper))
    monkeypatch.setenv("KORVEL_DATA_FILE_KEY", "too short")
    with pytest.raises(korvel.PreparationError, match="the key in KORVEL_DATA_FILE_KEY is not usable"):
        korvel.Grouper(demo_data, library=library)


def test_a_library_that_is_not_there(demo_data, tmp_path):
    with pytest.raises(korvel.LibraryError, match="does not exist"):
        korvel.Grouper(demo_data, key=DEMO_KEY, library=tmp_path / "libkorvel.so")
    not_a_library = tmp_path / "libnot.so"
    not_a_library.write_bytes(b"not a shared object")
    with pytest.raises(korvel.LibraryError, match="cannot load the plug-in"):
        korvel.Grouper(demo_data, key=DEMO_KEY, library=not_a_library)


def test_works_without_pandas(library, demo_data, demo_lines):
    script = (
        "import sys; sys.modules['pandas'] = None\n"
        "import korvel\n"
        f"g = korvel.Grouper({str(demo_data)!r}, key_file={str(DEMO_KEY_FILE)!r}, library={str(library)!r})\n"
        f"print(g.group({demo_lines[0]!r})['Success'])\n"
    )
    finished = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=False)
    assert finished.returncode == 0, finished.stderr
    assert finished.stdout.strip() == "True"


def test_installed_package_finds_its_library(tmp_path, demo_data, demo_lines, demo_answers):
    build = os.environ.get("KORVEL_BUILD_DIR")
    python_dir = os.environ.get("KORVEL_PYTHON_DIR")
    if not build or not python_dir:
        pytest.skip("needs the build directory (run through ctest)")
    prefix = tmp_path / "prefix"
    subprocess.run(["cmake", "--install", build, "--prefix", str(prefix)], check=True, capture_output=True)
    script = (
        "import json, korvel\n"
        f"g = korvel.Grouper({str(demo_data)!r}, key_file={str(DEMO_KEY_FILE)!r})\n"
        "print(korvel.__file__); print(g.library)\n"
        f"print(json.dumps(g.group({demo_lines[0]!r})))\n"
        "try:\n"
        f"    korvel.Grouper({str(SOURCE / 'data' / 'demo')!r}, key_file={str(DEMO_KEY_FILE)!r})\n"
        "except korvel.PreparationError as error:\n"
        "    print(len(error.problems))\n"
    )
    environment = {key: value for key, value in os.environ.items() if key not in ("PYTHONPATH", "KORVEL_PLUGIN")}
    environment["PYTHONPATH"] = str(prefix / python_dir)
    finished = subprocess.run(
        [sys.executable, "-c", script], capture_output=True, text=True, check=False, env=environment, cwd=tmp_path
    )
    assert finished.returncode == 0, finished.stderr
    module, used_library, answer, problems = finished.stdout.splitlines()
    assert Path(module).is_relative_to(prefix) and Path(used_library).is_relative_to(prefix)
    assert json.loads(answer) == demo_answers[0]
    # The installed command explains the failure: one problem per missing file.
    assert problems == "6"


def test_no_frame_of_a_failed_preparation_holds_the_key(library, demo_data, monkeypatch):
    """Tracebacks keep the locals of every frame (and some tools print them)."""
    monkeypatch.setenv("KORVEL_DATA_FILE_KEY", DEMO_KEY)
    near_key = DEMO_KEY[:-1]
    for data_dir, how in ((DEMO, {"key": DEMO_KEY}), (DEMO, {}), (demo_data, {"key": near_key})):
        with pytest.raises(korvel.PreparationError) as raised:
            korvel.Grouper(data_dir, library=library, **how)
        package = Path(korvel.__file__).parent
        frames = [f for f, _ in traceback.walk_tb(raised.value.__traceback__) if package in Path(f.f_code.co_filename).parents]
        assert frames
        for frame in frames:
            shown = repr(frame.f_locals)
            assert DEMO_KEY not in shown and near_key not in shown, frame.f_code.co_name


@pytest.mark.parametrize("all_rules", [False, True])
def test_explain_traces_as_the_command(grouper, command, demo_data, demo_lines, demo_answers, all_rules):
    if grouper._copy.explain is None:
        pytest.skip("this build of the plug-in offers no trace")
    requests = [line for line in demo_lines if json.loads(line).get("Group") in ("APC", "NAC")]
    finished = subprocess.run(
        [str(command), "explain", "--json", *(["--all"] if all_rules else []), "--data", str(demo_data),
         "--key-file", str(DEMO_KEY_FILE)],
        input="".join(line + "\n" for line in requests).encode(),
        capture_output=True,
        check=False,
    )
    traces = [json.loads(line) for line in finished.stdout.decode().splitlines()]
    assert len(traces) == len(requests)
    assert [grouper.explain(line, all_rules=all_rules) for line in requests] == traces
    for line, trace in zip(requests, traces):
        assert trace["Response"] == grouper.group(line)
    assert grouper.explain("not JSON")["Response"] == {}
