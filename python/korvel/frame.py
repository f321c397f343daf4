"""Flat extracts: episodes one per row, grouped spell by spell.

The layout is that of `korvel group --input-format csv`: a `SpellId` column
(the rows of one spell follow each other), optional `Group` and `EpisodeId`
columns, one column per episode field, and numbered columns (`Diagnosis_1`,
`Diagnosis_2`, ...) for the list fields. The answers come back one row per
episode in the columns of the command's CSV output.
"""

from __future__ import annotations

import csv
import json
import math
import os
import re
import warnings
from dataclasses import dataclass, field
from typing import TYPE_CHECKING, Any, Iterable, Mapping, Optional, Sequence, Union

if TYPE_CHECKING:  # pandas is needed only by group_frame itself
    import pandas

    from .grouper import Grouper

# The list fields of the field catalogue; FIELD_N columns of these (and of
# their "Old" companions) feed lists.
LIST_FIELDS = ("Diagnosis", "Procedure", "ServiceLine")

OUTPUT_COLUMNS = (
    "SpellId",
    "Group",
    "SpellSuccess",
    "SpellDominantServiceLine",
    "SpellDominantNpoc",
    "SpellErrors",
    "EpisodeId",
    "EpisodeSuccess",
    "DominantServiceLine",
    "DominantNpoc",
    "ServiceLines",
    "EpisodeErrors",
)

_NUMBERED = re.compile(r"^(.+)_([0-9]+)$")
# Python writes \u00xx in lower case, the plug-in in upper case; an escape is
# one only after an even number of backslashes.
_LOWER_ESCAPE = re.compile(r"(?<!\\)((?:\\\\)*)\\u00([0-9a-f]{2})")


class ExtractWarning(UserWarning):
    """A row of an extract that is bad input: still grouped, nothing lost."""


@dataclass
class _Layout:
    """What each column of an extract feeds, after renaming."""

    spell_id: int
    group: Optional[int]
    episode_id: Optional[int]
    fields: list[tuple[str, int]] = field(default_factory=list)
    # list name -> column indexes in the order of their numbers
    lists: dict[str, list[int]] = field(default_factory=dict)


def _read_mapping(columns: Union[Mapping[str, str], str, "os.PathLike[str]"]) -> list[tuple[str, str, str]]:
    """(extract column, Korvel name, where it was given) of a mapping given as
    a dict or as a two-column CSV file with a header row."""
    if isinstance(columns, Mapping):
        return [(str(old), str(new), f"the entry for {old!r}") for old, new in columns.items()]
    name = os.fspath(columns)
    entries = []
    with open(name, newline="", encoding="utf-8-sig") as file:
        for line, row in enumerate(csv.reader(file), start=1):
            if line == 1:
                continue
            if len(row) != 2:
                raise ValueError(f"{name} line {line}: a mapping row has two columns, not {len(row)}")
            entries.append((row[0], row[1], f"{name} line {line}"))
    return entries


def _renamed(header: Sequence[str], columns: Any) -> list[Optional[str]]:
    """The Korvel name of every column; None for a column to ignore."""
    names: list[Optional[str]] = list(header)
    if columns is None:
        return names
    position = {name: index for index, name in enumerate(header)}
    taken: dict[str, str] = {}
    for old, new, where in _read_mapping(columns):
        if old not in position:
            raise ValueError(f"{where}: the extract has no column {old!r}")
        if new and new in taken:
            raise ValueError(f"{where}: {taken[new]} maps a column to {new!r} already")
        names[position[old]] = new or None
        if new:
            taken[new] = where
    seen: set[str] = set()
    for name in names:
        if name is not None and name in seen:
            raise ValueError(f"two columns of the extract are named {name!r} after the renaming")
        if name is not None:
            seen.add(name)
    return names


def _layout(names: Sequence[Optional[str]], list_fields: Iterable[str]) -> _Layout:
    lists = set(LIST_FIELDS) | {name + "Old" for name in LIST_FIELDS} | set(list_fields)
    if "SpellId" not in names:
        raise ValueError("the extract has no SpellId column")
    layout = _Layout(
        spell_id=names.index("SpellId"),
        group=names.index("Group") if "Group" in names else None,
        episode_id=names.index("EpisodeId") if "EpisodeId" in names else None,
    )
    numbered: dict[str, list[tuple[int, int]]] = {}
    for index, name in enumerate(names):
        if name is None or name in ("SpellId", "Group", "EpisodeId"):
            continue
        match = _NUMBERED.match(name)
        if match and match.group(1) in lists:
            numbered.setdefault(match.group(1), []).append((int(match.group(2)), index))
        else:
            layout.fields.append((name, index))
    for name, entries in numbered.items():
        layout.lists[name] = [index for _, index in sorted(entries)]
    return layout


def _text(value: Any) -> str:
    """A cell as the text of a field: a missing value is the empty text, and
    a whole number that pandas made a float (a column with gaps) is written
    without its ".0"."""
    if value is None:
        return ""
    if isinstance(value, str):
        return value
    if isinstance(value, float):
        if math.isnan(value):
            return ""
        if value.is_integer():
            return str(int(value))
        return repr(value)
    try:
        import pandas

        if pandas.isna(value):
            return ""
    except (ImportError, TypeError, ValueError):
        pass
    return str(value)


def _episode(layout: _Layout, row: Sequence[Any], number: int) -> dict[str, Any]:
    episode: dict[str, Any] = {
        "Id": _text(row[layout.episode_id]) if layout.episode_id is not None else str(number)
    }
    for name, index in layout.fields:
        episode[name] = _text(row[index])
    for name, indexes in layout.lists.items():
        codes = [_text(row[index]) for index in indexes]
        # Empty cells at the end are no codes; those between two codes are.
        while codes and not codes[-1]:
            codes.pop()
        episode[name] = codes
    return episode


@dataclass
class _Spell:
    spell_id: str
    group: str
    first_row: int
    request: Optional[dict[str, Any]]


def extract_spells(
    header: Sequence[str],
    rows: Iterable[Sequence[Any]],
    *,
    mode: Optional[str] = None,
    columns: Any = None,
    list_fields: Iterable[str] = (),
    extra_spell_items: Sequence[str] = (),
    extra_episode_items: Sequence[str] = (),
) -> list[_Spell]:
    """The spells of an extract with their requests, in input order. A spell
    whose rows disagree on Group gets no request (it is answered with {})."""
    names = _renamed(header, columns)
    layout = _layout(names, list_fields)
    if layout.group is None and mode is None:
        raise ValueError("the extract has no Group column: give mode='APC' or mode='NAC'")
    if layout.group is not None and mode is not None:
        raise ValueError("the extract has a Group column: give mode only for one without")
    spells: list[_Spell] = []
    groups: list[list[Sequence[Any]]] = []
    finished: set[str] = set()
    current: Optional[str] = None
    for number, row in enumerate(rows, start=1):
        spell_id = _text(row[layout.spell_id])
        if spell_id != current or not groups:
            if current is not None:
                finished.add(current)
            if spell_id in finished:
                warnings.warn(
                    f"row {number}: the spell {spell_id} comes back after another spell started; "
                    "its rows from here are grouped as a spell of their own",
                    ExtractWarning,
                    stacklevel=3,
                )
            current = spell_id
            group = _text(row[layout.group]) if layout.group is not None else str(mode)
            spells.append(_Spell(spell_id, group, number, None))
            groups.append([])
        groups[-1].append(row)
    for spell, spell_rows in zip(spells, groups):
        if layout.group is not None:
            modes = {_text(row[layout.group]) for row in spell_rows}
            if len(modes) > 1:
                warnings.warn(
                    f"row {spell.first_row}: the rows of the spell {spell.spell_id} disagree on "
                    f"Group ({', '.join(sorted(modes))}); it is not grouped",
                    ExtractWarning,
                    stacklevel=3,
                )
                continue
        request: dict[str, Any] = {
            "Group": spell.group,
            "Spell": {
                "Id": spell.spell_id,
                "Episodes": [
                    _episode(layout, row, number) for number, row in enumerate(spell_rows, start=1)
                ],
            },
        }
        if extra_spell_items:
            request["ExtraSpellItems"] = list(extra_spell_items)
        if extra_episode_items:
            request["ExtraEpisodeItems"] = list(extra_episode_items)
        spell.request = request
    return spells


def compact_json(value: Any) -> str:
    """JSON without spaces, escaped as the plug-in writes it."""
    text = json.dumps(value, ensure_ascii=False, separators=(",", ":"))
    return _LOWER_ESCAPE.sub(lambda match: match.group(1) + "\\u00" + match.group(2).upper(), text)


def _cell(value: Any) -> str:
    """A member of an answer as the text of a CSV cell."""
    if value is None:
        return ""
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, str):
        return value
    if isinstance(value, list) and all(isinstance(item, str) for item in value):
        return "|".join(value)
    return compact_json(value)


def _errors(value: Any) -> str:
    return "" if value is None else compact_json(value)


def output_columns(extra_spell_items: Sequence[str] = (), extra_episode_items: Sequence[str] = ()) -> list[str]:
    """The columns of the output: the fixed ones, then "Spell" and the name of
    each extra spell item, then the name of each extra episode item."""
    return (
        list(OUTPUT_COLUMNS)
        + ["Spell" + name for name in extra_spell_items]
        + list(extra_episode_items)
    )


def answer_rows(
    spell_id: str,
    group: str,
    answer: Mapping[str, Any],
    extra_spell_items: Sequence[str] = (),
    extra_episode_items: Sequence[str] = (),
) -> list[list[str]]:
    """The output rows of one spell's answer: one per episode, or one with the
    episode cells empty when there is none; an answer of {} gives one row
    with only the spell's SpellId and Group."""
    width = len(OUTPUT_COLUMNS) + len(extra_spell_items) + len(extra_episode_items)
    if not answer:
        return [[spell_id, group] + [""] * (width - 2)]
    spell = [
        spell_id,
        group,
        _cell(answer.get("Success")),
        _cell(answer.get("DominantServiceLine")),
        _cell(answer.get("DominantNpoc")),
        _errors(answer.get("Errors")),
    ]
    spell_extras = [_cell(answer.get(name)) for name in extra_spell_items]
    episodes = answer.get("Episodes") or []
    if not episodes:
        return [spell + [""] * 6 + spell_extras + [""] * len(extra_episode_items)]
    rows = []
    for episode in episodes:
        rows.append(
            spell
            + [
                _cell(episode.get("Id")),
                _cell(episode.get("Success")),
                _cell(episode.get("DominantServiceLine")),
                _cell(episode.get("DominantNpoc")),
                _cell(episode.get("ServiceLine")),
                _errors(episode.get("Errors")),
            ]
            + spell_extras
            + [_cell(episode.get(name)) for name in extra_episode_items]
        )
    return rows


def group_frame(
    df: "pandas.DataFrame",
    *,
    grouper: "Grouper",
    mode: Optional[str] = None,
    columns: Union[Mapping[str, str], str, "os.PathLike[str]", None] = None,
    list_fields: Iterable[str] = (),
    extra_spell_items: Sequence[str] = (),
    extra_episode_items: Sequence[str] = (),
    jobs: Optional[int] = None,
) -> "pandas.DataFrame":
    """Groups a DataFrame of episodes in the flat extract layout and returns
    a DataFrame with one row per episode, in input order.

    - df: one row per episode. `SpellId` (required) identifies the spell; the
      rows of one spell follow each other and are its episodes in order.
      `Group` ("APC" or "NAC") gives the mode, or else `mode` does.
      `EpisodeId` gives the episode's Id (else "1", "2", ... within the
      spell). A column FIELD_N (N a number) feeds the list FIELD in the order
      of N when FIELD is Diagnosis, Procedure, ServiceLine, one of those
      followed by "Old", or a name in `list_fields`; empty cells at the end of
      a list are dropped. Every other column is a field with its cell as the
      text (a missing value is the empty text). Reading a CSV file with
      `dtype=str, keep_default_na=False` keeps the codes as written.
    - columns: renames columns first, as a dict {extract column: Korvel name}
      or as a two-column CSV file with a header row; a column renamed to ""
      is ignored.
    - extra_spell_items, extra_episode_items: names of further items to
      return, as ExtraSpellItems and ExtraEpisodeItems of a request.
    - jobs: threads, as for Grouper.group_many.

    The result has the columns SpellId, Group, SpellSuccess,
    SpellDominantServiceLine, SpellDominantNpoc, SpellErrors, EpisodeId,
    EpisodeSuccess, DominantServiceLine, DominantNpoc, ServiceLines (the
    service lines joined with "|"), EpisodeErrors (the errors as compact
    JSON), then "Spell" + each extra spell item and each extra episode item.
    Every cell is text, exactly as `korvel group --output-format csv` writes
    it: "true"/"false", an empty text for what the answer does not hold. A
    spell that cannot be grouped at all gets one row with only SpellId and
    Group; such rows, and a spell whose SpellId comes back after another
    spell, are also reported as ExtractWarning.
    """
    import pandas

    spells = extract_spells(
        [str(name) for name in df.columns],
        df.itertuples(index=False, name=None),
        mode=mode,
        columns=columns,
        list_fields=list_fields,
        extra_spell_items=extra_spell_items,
        extra_episode_items=extra_episode_items,
    )
    answers = grouper.group_many((spell.request for spell in spells), jobs=jobs)
    rows: list[list[str]] = []
    for spell, answer in zip(spells, answers):
        if not answer and spell.request is not None:
            warnings.warn(
                f"row {spell.first_row}: the spell {spell.spell_id} could not be grouped",
                ExtractWarning,
                stacklevel=2,
            )
        rows.extend(answer_rows(spell.spell_id, spell.group, answer, extra_spell_items, extra_episode_items))
    return pandas.DataFrame(rows, columns=output_columns(extra_spell_items, extra_episode_items), dtype=object)
