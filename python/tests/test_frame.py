"""group_frame: flat extracts of episodes, against the command's answers."""

from __future__ import annotations

import json
import subprocess
import warnings

import pytest

import korvel
from conftest import DEMO, DEMO_KEY_FILE, command_group

pandas = pytest.importorskip("pandas")

HEADER = (
    "SpellId,Group,SpellSuccess,SpellDominantServiceLine,SpellDominantNpoc,SpellErrors,EpisodeId,"
    "EpisodeSuccess,DominantServiceLine,DominantNpoc,ServiceLines,EpisodeErrors"
).split(",")
# Warehouse-style names of some extract columns.
RENAMING = {"PROVIDER": "PROCODET", "SPELL_REF": "SpellId", "DIAG_01": "Diagnosis_1", "OPER_01": "Procedure_1"}


def flat_extract(lines: list[str]) -> tuple[pandas.DataFrame, list[str]]:
    """The demo spells as a flat extract (one row per episode, lists over
    numbered columns, warehouse names for some), and the JSON requests each
    spell of it stands for."""
    spells = [json.loads(line) for line in lines]
    spells = [s for s in spells if s["Spell"].get("Episodes")]  # a row is an episode
    fields, widths = [], {}
    for spell in spells:
        for episode in spell["Spell"]["Episodes"]:
            for name, value in episode.items():
                if isinstance(value, list):
                    widths[name] = max(widths.get(name, 0), len(value))
                elif name not in fields and name != "Id":
                    fields.append(name)
    columns = ["SpellId", "Group", "EpisodeId", *fields]
    columns += [f"{name}_{n}" for name in widths for n in range(1, widths[name] + 1)]
    rows, requests = [], []
    for spell in spells:
        episodes = []
        for episode in spell["Spell"]["Episodes"]:
            row = [spell["Spell"].get("Id", ""), spell["Group"], episode.get("Id", "")]
            row += [episode.get(name, "") for name in fields]
            for name in widths:
                codes = episode.get(name, [])
                row += codes + [""] * (widths[name] - len(codes))
            rows.append(row)
            expected_episode = {"Id": episode.get("Id", "")}
            expected_episode.update({name: episode.get(name, "") for name in fields})
            expected_episode.update({name: episode.get(name, []) for name in widths})
            episodes.append(expected_episode)
        requests.append(json.dumps({"Group": spell["Group"], "Spell": {"Id": spell["Spell"].get("Id", ""), "Episodes": episodes}}))
    inverse = {new: old for old, new in RENAMING.items()}
    return pandas.DataFrame(rows, columns=[inverse.get(c, c) for c in columns]), requests


def text(value) -> str:
    if value is None:
        return ""
    if isinstance(value, bool):
        return str(value).lower()
    if isinstance(value, list):
        return "|".join(value)
    return value


def errors(value) -> str:
    return "" if value is None else json.dumps(value, separators=(",", ":"))


def expected_rows(requests: list[str], answers: list[str]) -> list[list[str]]:
    """The CSV rows of the JSON answers, as the flat output layout lays them."""
    rows = []
    for request_line, answer_line in zip(requests, answers):
        request, answer = json.loads(request_line), json.loads(answer_line)
        spell = [request["Spell"]["Id"], request["Group"]]
        if not answer:
            rows.append(spell + [""] * 10)
            continue
        spell += [text(answer.get(k)) for k in ("Success", "DominantServiceLine", "DominantNpoc")]
        spell.append(errors(answer.get("Errors")))
        for episode in answer["Episodes"] or [{}]:
            rows.append(
                spell
                + [text(episode.get(k)) for k in ("Id", "Success", "DominantServiceLine", "DominantNpoc", "ServiceLine")]
                + [errors(episode.get("Errors"))]
            )
    return rows


def test_demo_extract_groups_as_its_json_requests(grouper, command, demo_data, demo_lines):
    frame, requests = flat_extract(demo_lines)
    answers = command_group(command, demo_data, requests)
    with warnings.catch_warnings(record=True):
        result = korvel.group_frame(frame, grouper=grouper, columns=RENAMING)
    assert list(result.columns) == HEADER
    assert result.values.tolist() == expected_rows(requests, answers)
    assert len(result) == len(frame)
    first = result.iloc[0]
    assert (first.SpellId, first.SpellSuccess, first.ServiceLines, first.SpellErrors) == ("APC0001", "true", "CARD01A", "")


def command_supports_csv(command) -> bool:
    usage = subprocess.run([str(command), "group", "--help"], capture_output=True, text=True).stdout
    return "--input-format" in usage and (DEMO / "extract.csv").exists()


def test_demo_extract_matches_the_command_s_csv_output(grouper, command, demo_data, tmp_path):
    if not command_supports_csv(command):
        pytest.skip("the korvel command of this build writes no CSV yet")
    mapping = DEMO / "extract-columns.csv"
    output = tmp_path / "results.csv"
    arguments = [str(command), "group", "--quiet", "--data", str(demo_data), "--key-file", str(DEMO_KEY_FILE)]
    extract = pandas.read_csv(DEMO / "extract.csv", dtype=str, keep_default_na=False)
    for normalise in (False, True):
        options = ["--normalise-codes"] if normalise else []
        subprocess.run(
            arguments + options + ["--columns", str(mapping), "-o", str(output), str(DEMO / "extract.csv")],
            capture_output=True,
            check=False,
        )
        expected = pandas.read_csv(output, dtype=str, keep_default_na=False)
        with warnings.catch_warnings(record=True):
            result = korvel.group_frame(extract, grouper=grouper, columns=mapping, normalise_codes=normalise)
        assert list(result.columns) == list(expected.columns)
        assert result.values.tolist() == expected.values.tolist()
        assert len(result) == len(extract)


def echo(grouper, frame, **options):
    """The Diagnosis list each episode was sent with, as its CSV cell."""
    result = korvel.group_frame(frame, grouper=grouper, extra_episode_items=["Diagnosis"], **options)
    return result["Diagnosis"].tolist()


LIST_CASES = {
    "gaps kept, trailing empties dropped": (
        {"Diagnosis_1": ["I210"], "Diagnosis_2": [""], "Diagnosis_3": ["E119"], "Diagnosis_4": [""]},
        ["I210||E119"],
    ),
    "ordered by number, not by column": (
        {"Diagnosis_10": ["C"], "Diagnosis_2": ["B"], "Diagnosis_1": ["A"]},
        ["A|B|C"],
    ),
    "leading zeros in the number": ({"Diagnosis_01": ["A"], "Diagnosis_002": ["B"]}, ["A|B"]),
    "all empty is an empty list": ({"Diagnosis_1": [""]}, [""]),
    "missing values are empty cells": ({"Diagnosis_1": ["A"], "Diagnosis_2": [float("nan")], "Diagnosis_3": [None]}, ["A"]),
}


@pytest.mark.parametrize("case", LIST_CASES.keys())
def test_numbered_columns_feed_lists(grouper, case):
    columns, expected = LIST_CASES[case]
    frame = pandas.DataFrame({"SpellId": ["S1"], "Group": ["APC"], **columns})
    assert echo(grouper, frame) == expected


def test_other_numbered_columns_are_single_fields(grouper):
    frame = pandas.DataFrame({"SpellId": ["S1"], "SEX_1": ["1"], "ProcedureOld_1": ["K491"], "Loopback1_1": ["x"]})
    result = korvel.group_frame(
        frame, grouper=grouper, mode="APC", extra_episode_items=["SEX_1", "ProcedureOld", "Loopback1"]
    )
    # SEX_1 is a field of that name (unknown to the catalogue: not written);
    # ProcedureOld is a list; Loopback1 is a single-value field kept out of
    # lists unless named as one.
    assert result[["SEX_1", "ProcedureOld", "Loopback1"]].values.tolist() == [["", "", ""]]
    with_list = korvel.group_frame(frame, grouper=grouper, mode="APC", list_fields=["Loopback1"],
                                   extra_episode_items=["Loopback1"])
    assert with_list["Loopback1"].tolist() == [""]


def test_spells_episodes_and_modes(grouper, demo_lines, demo_answers):
    frame = pandas.DataFrame(
        {
            "SpellId": ["A", "A", "B"],
            "PROCODET": ["KV1"] * 3,
            "Age": [64, 64, 30],  # numbers are written as their text
            "SEX": ["1", "1", "2"],
            "CLASSPAT": ["1"] * 3,
            "ADMIMETH": ["21"] * 3,
            "MAINSPEF": ["320"] * 3,
            "TRETSPEF": ["320"] * 3,
            "Diagnosis_1": ["I210", "E119", "I210"],
        }
    )
    result = korvel.group_frame(frame, grouper=grouper, mode="APC", extra_episode_items=["Age"])
    assert result[["SpellId", "Group", "EpisodeId", "EpisodeSuccess", "Age"]].values.tolist() == [
        ["A", "APC", "1", "true", "64"],
        ["A", "APC", "2", "true", "64"],
        ["B", "APC", "1", "true", "30"],
    ]
    with pytest.raises(ValueError, match="no Group column"):
        korvel.group_frame(frame, grouper=grouper)
    # The Group column, where there is one, gives the mode.
    nac = korvel.group_frame(frame.assign(Group="NAC"), grouper=grouper, mode="APC")
    assert nac["Group"].tolist() == ["NAC"] * 3


def test_bad_extracts_are_reported_and_lose_nothing(grouper):
    frame = pandas.DataFrame(
        {"SpellId": ["A", "B", "A", "C", "C"], "Group": ["APC", "APC", "APC", "APC", "NAC"], "Diagnosis_1": ["I210"] * 5}
    )
    with pytest.warns(korvel.ExtractWarning) as caught:
        result = korvel.group_frame(frame, grouper=grouper)
    messages = [str(warning.message) for warning in caught]
    assert any(m.startswith("row 3: the rows of spell 'A' come back") for m in messages)
    assert any(m.startswith("row 5: the rows of spell 'C' disagree on Group: 'APC' on row 4") for m in messages)
    assert result["SpellId"].tolist() == ["A", "B", "A", "C"]
    assert result.iloc[3].tolist() == ["C", "APC"] + [""] * 10
    assert result.iloc[2]["SpellSuccess"] in ("true", "false")


def test_set_up_errors_of_extracts(grouper, tmp_path):
    frame = pandas.DataFrame({"SpellId": ["A"], "Group": ["APC"], "DIAG": ["I210"], "PROC": ["K491"]})
    mapping = tmp_path / "columns.csv"
    mapping.write_text("extract column,Korvel name\nDIAG,Diagnosis_1\nPROC,Diagnosis_1\n")
    cases = [
        (frame.drop(columns="SpellId"), None, "no SpellId column"),
        (frame, {"DIAG": "Diagnosis"}, "'Diagnosis' is no name a column can take"),
        (frame, mapping, f"{mapping}:3: 'PROC' is mapped to 'Diagnosis_1', as another column is at {mapping}:2"),
        (frame.assign(Id="x"), None, "the column 'Id' would be a second episode identifier"),
        (frame.assign(Diagnosis="x", Diagnosis_1="y"), None, "the column 'Diagnosis' and the columns Diagnosis_N"),
        (frame.assign(Diagnosis_1="x", Diagnosis_01="y"), None, "are both position 1 of the list Diagnosis"),
        (frame, {"PROC": "SEX", "SEX": "SEX"}, "is mapped to 'SEX', as another column"),
        (frame.assign(SEX="1"), {"PROC": "SEX"}, "the columns 'PROC' \\(mapped to 'SEX'\\) and 'SEX' are both 'SEX'"),
        (frame.rename(columns={"PROC": ""}), None, "column 4 has no name"),
    ]
    for extract, columns, message in cases:
        with pytest.raises(ValueError, match=message):
            korvel.group_frame(extract, grouper=grouper, columns=columns)
    # A mapping may name columns the extract lacks; "" ignores a column.
    mapping.write_text("extract column,Korvel name\nDIAG,Diagnosis_1\nPROC,\nOTHER,SEX\n")
    assert echo(grouper, frame, columns=mapping) == ["I210"]


def test_normalised_codes(grouper):
    frame = pandas.DataFrame({"SpellId": ["A"], "Group": ["APC"], "Diagnosis_1": ["i21.0 "], "Diagnosis_2": [" e11.9"], "SEX": ["m.1"]})
    assert echo(grouper, frame) == ["i21.0 | e11.9"]
    result = korvel.group_frame(frame, grouper=grouper, normalise_codes=True, extra_episode_items=["Diagnosis", "SEX"])
    assert result[["Diagnosis", "SEX"]].values.tolist() == [["I210|E119", "m.1"]]


def test_a_cell_with_a_nul_is_not_grouped(grouper):
    frame = pandas.DataFrame({"SpellId": ["A", "B"], "Group": ["APC", "APC"], "Diagnosis_1": ["I210\0x", "I210"]})
    with pytest.warns(korvel.ExtractWarning, match="row 1: a cell holds a NUL"):
        result = korvel.group_frame(frame, grouper=grouper)
    assert result.iloc[0].tolist() == ["A", "APC"] + [""] * 10
    assert result.iloc[1]["EpisodeSuccess"] in ("true", "false")


def test_field_names_cover_the_schema(grouper):
    """The names a mapping may give a column include every field the modes use."""
    for mode in grouper.schema()["SpellEpisode"]["Modes"]:
        for kind in ("InputEpisodeFields", "OutputEpisodeFields", "OutputSpellFields"):
            for entry in mode[kind]:
                if entry["Type"] == "string":
                    assert entry["Name"] in korvel.frame.SINGLE_FIELDS, (mode["Name"], kind, entry["Name"])
                elif entry["Type"] == "stringarray":
                    assert entry["Name"] in korvel.frame.LIST_FIELDS, (mode["Name"], kind, entry["Name"])
