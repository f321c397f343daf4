"""Fixtures: the library and command of the build under test, and the demo
data encrypted by that command."""

from __future__ import annotations

import json
import os
import subprocess
from pathlib import Path

import pytest

import korvel
from korvel._library import find_library

SOURCE = Path(__file__).resolve().parents[2]
DEMO = SOURCE / "data" / "demo"
DEMO_KEY_FILE = DEMO / "demo.key"
# The next release of the demo data, under a key of its own.
NEXT = SOURCE / "data" / "demo-next"
NEXT_KEY_FILE = NEXT / "demo-next.key"


@pytest.fixture(scope="session")
def library() -> Path:
    """The plug-in under test: the build's (CTest names it) or the default."""
    named = os.environ.get("KORVEL_PLUGIN")
    return Path(named) if named else find_library()


@pytest.fixture(scope="session")
def command(library: Path) -> Path:
    """The korvel command of the same build."""
    named = os.environ.get("KORVEL_COMMAND")
    return Path(named) if named else library.parent / "korvel"


def encrypt(command: Path, plain: Path, encrypted: Path, key_file: Path = DEMO_KEY_FILE) -> Path:
    subprocess.run(
        [str(command), "data", "encrypt", "--key-file", str(key_file), str(plain), str(encrypted)],
        check=True,
        capture_output=True,
    )
    return encrypted


@pytest.fixture(scope="session")
def demo_data(command: Path, tmp_path_factory: pytest.TempPathFactory) -> Path:
    return encrypt(command, DEMO, tmp_path_factory.mktemp("demo") / "data")


@pytest.fixture(scope="session")
def next_data(command: Path, tmp_path_factory: pytest.TempPathFactory) -> Path:
    return encrypt(command, NEXT, tmp_path_factory.mktemp("next") / "data", NEXT_KEY_FILE)


@pytest.fixture(scope="session")
def grouper(library: Path, demo_data: Path) -> korvel.Grouper:
    with korvel.Grouper(demo_data, key_file=DEMO_KEY_FILE, library=library) as made:
        yield made


def command_group(command: Path, data: Path, lines: list[str], key_file: Path = DEMO_KEY_FILE) -> list[str]:
    """The korvel command's answer lines to request lines."""
    finished = subprocess.run(
        [str(command), "group", "--quiet", "--jobs", "1", "--data", str(data), "--key-file", str(key_file)],
        input="".join(line + "\n" for line in lines).encode(),
        capture_output=True,
        check=False,
    )
    assert finished.returncode in (0, 1), finished.stderr.decode()
    return finished.stdout.decode().splitlines()


@pytest.fixture(scope="session")
def demo_lines() -> list[str]:
    return (DEMO / "spells.jsonl").read_text().splitlines()


@pytest.fixture(scope="session")
def demo_answers(command: Path, demo_data: Path, demo_lines: list[str]) -> list[dict]:
    return [json.loads(line) for line in command_group(command, demo_data, demo_lines)]
