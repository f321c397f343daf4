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


# The single-value fields of the field catalogue, and the request fields of
# fixed meaning that rules and checks read: with SpellId, Group, EpisodeId and
# FIELD_N of a list, the names a mapping may give a column.
SINGLE_FIELDS = (
    "DominantServiceLine", "DominantNpoc", "DGVP", "Loopback1", "Loopback2", "Loopback3", "Id",
    "Age", "SEX", "CLASSPAT", "ADMIMETH", "MAINSPEF", "TRETSPEF", "PROCODET", "ATTENDED",
    "REFSOURC", "GateTriggerField", "GateTriggerPos", "CSNum",
)
_EXTRACT_COLUMNS = ("SpellId", "Group", "EpisodeId")


def _list_column(name: str, lists: set[str]) -> Optional[tuple[str, int]]:
    """(list, position) of a FIELD_N name that feeds a list."""
    match = _NUMBERED.match(name)
    if match and match.group(1) in lists:
        return match.group(1), int(match.group(2))
    return None


def _read_mapping(columns: Union[Mapping[str, str], str, "os.PathLike[str]"]) -> list[tuple[str, str, str]]:
    """(extract column, Korvel name, where it was given) of a mapping given as
    a dict or as a two-column CSV file with a header row."""
    if isinstance(columns, Mapping):
        return [(str(old), str(new), f"the entry for {old!r}") for old, new in columns.items()]
    name = os.fspath(columns)
    entries = []
    with open(name, newline="", encoding="utf-8-sig") as file:
        for line, row in enumerate(csv.reader(file), start=1):
            if len(row) != 2:
                raise ValueError(
                    f"{name}:{line}: a line of the column mapping has two cells (extract column, "
                    f"Korvel name), not {len(row)}"
                )
            if line > 1:
                entries.append((row[0], row[1], f"{name}:{line}"))
    if not entries and not os.path.getsize(name):
        raise ValueError(f"{name}: the column mapping is empty; its first line is the header (extract column, Korvel name)")
    return entries


def _mapping(columns: Any, lists: set[str]) -> dict[str, str]:
    """The renaming, checked: each extract column once, each name one a column
    can take, no two columns to one name. A mapping may name columns that an
    extract lacks."""
    renaming: dict[str, str] = {}
    where_of_name: dict[str, str] = {}
    for old, new, where in _read_mapping(columns):
        if old in renaming:
            raise ValueError(f"{where}: the extract column {old!r} is mapped twice")
        if new:
            if new not in _EXTRACT_COLUMNS and new not in SINGLE_FIELDS and _list_column(new, lists) is None:
                raise ValueError(
                    f"{where}: {new!r} is no name a column can take: give SpellId, Group, EpisodeId, a "
                    "field of the plug-in (such as PROCODET), or FIELD_N for a list field (such as "
                    "Diagnosis_1; more lists with list_fields=)"
                )
            if new in where_of_name:
                raise ValueError(f"{where}: {old!r} is mapped to {new!r}, as another column is at {where_of_name[new]}")
            where_of_name[new] = where
        renaming[old] = new
    return renaming


def _layout(header: Sequence[str], columns: Any, list_fields: Iterable[str], mode: Optional[str]) -> _Layout:
    """What each column feeds, after the renaming; ValueError for an extract
    whose columns cannot be read so."""
    lists = set(LIST_FIELDS) | {name + "Old" for name in LIST_FIELDS} | set(list_fields)
    renaming = _mapping(columns, lists) if columns is not None else {}
    spell_id = group = episode_id = None
    shown_of_name: dict[str, str] = {}
    singles: list[tuple[str, int]] = []
    numbered: dict[str, list[tuple[int, int]]] = {}
    for index, column in enumerate(header):
        name = renaming.get(column, column)
        if not name:
            if column not in renaming:
                raise ValueError(
                    f"column {index + 1} has no name; name it, or ignore it by mapping it to the empty name"
                )
            continue
        shown = f"{column!r} (mapped to {name!r})" if column in renaming else repr(name)
        if name in shown_of_name:
            raise ValueError(f"the columns {shown_of_name[name]} and {shown} are both {name!r}; rename one")
        shown_of_name[name] = shown
        if name == "SpellId":
            spell_id = index
        elif name == "Group":
            group = index
        elif name == "EpisodeId":
            episode_id = index
        elif name == "Id":
            raise ValueError(
                f"the column {shown} would be a second episode identifier; name the episode's "
                "identifier EpisodeId"
            )
        elif (list_column := _list_column(name, lists)) is not None:
            list_name, position = list_column
            for other_position, other in numbered.get(list_name, []):
                if other_position == position:
                    raise ValueError(
                        f"the columns {header[other]!r} and {shown} are both position {position} of "
                        f"the list {list_name}"
                    )
            numbered.setdefault(list_name, []).append((position, index))
        else:
            singles.append((name, index))
    if spell_id is None:
        raise ValueError("the extract has no SpellId column, which names each row's spell")
    if group is None and mode is None:
        raise ValueError("the extract has no Group column: give mode='APC' or mode='NAC'")
    for name, _ in singles:
        if name in numbered:
            raise ValueError(f"the column {name!r} and the columns {name}_N name one field; rename one")
    layout = _Layout(spell_id=spell_id, group=group, episode_id=episode_id, fields=singles)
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


_UPPER = str.maketrans("abcdefghijklmnopqrstuvwxyz", "ABCDEFGHIJKLMNOPQRSTUVWXYZ")


def normalise_code(code: str) -> str:
    """A code as the plug-in's exact matching expects it: surrounding spaces
    and dots removed, letters in upper case ("i21.0 " gives "I210")."""
    return code.strip(" ").replace(".", "").translate(_UPPER)


def _episode(layout: _Layout, cells: Sequence[str], number: int, normalise: bool) -> dict[str, Any]:
    episode: dict[str, Any] = {
        "Id": cells[layout.episode_id] if layout.episode_id is not None else str(number)
    }
    for name, index in layout.fields:
        episode[name] = cells[index]
    for name, indexes in layout.lists.items():
        codes = [cells[index] for index in indexes]
        # Empty cells at the end are no codes; those between two codes are.
        while codes and not codes[-1]:
            codes.pop()
        episode[name] = [normalise_code(code) for code in codes] if normalise else codes
    return episode


@dataclass
class _Spell:
    spell_id: str
    group: str
    first_row: int
    rows: list[list[str]] = field(default_factory=list)
    request: Optional[dict[str, Any]] = None


def extract_spells(
    header: Sequence[str],
    rows: Iterable[Sequence[Any]],
    *,
    mode: Optional[str] = None,
    columns: Any = None,
    list_fields: Iterable[str] = (),
    extra_spell_items: Sequence[str] = (),
    extra_episode_items: Sequence[str] = (),
    normalise_codes: bool = False,
) -> list[_Spell]:
    """The spells of an extract with their requests, in input order. A spell
    that cannot be grouped (rows that disagree on Group, a cell with a NUL)
    gets no request and is reported as ExtractWarning; rows count from 1."""
    layout = _layout(header, columns, list_fields, mode)
    spells: list[_Spell] = []
    started: set[str] = set()
    for number, row in enumerate(rows, start=1):
        cells = [_text(value) for value in row]
        spell_id = cells[layout.spell_id]
        if not spells or spell_id != spells[-1].spell_id:
            if spell_id in started:
                warnings.warn(
                    f"row {number}: the rows of spell {spell_id!r} come back after another spell "
                    "began; they are grouped as a spell of their own (sort the extract by SpellId)",
                    ExtractWarning,
                    stacklevel=3,
                )
            started.add(spell_id)
            group = cells[layout.group] if layout.group is not None else str(mode)
            spells.append(_Spell(spell_id, group, number))
        spells[-1].rows.append(cells)
    for spell in spells:
        problem = ""
        for offset, cells in enumerate(spell.rows):
            if layout.group is not None and cells[layout.group] != spell.group:
                problem = (
                    f"row {spell.first_row + offset}: the rows of spell {spell.spell_id!r} disagree on "
                    f"Group: {spell.group!r} on row {spell.first_row}, {cells[layout.group]!r} here; "
                    "the spell is not grouped"
                )
            elif any("\0" in cell for cell in cells):
                problem = f"row {spell.first_row + offset}: a cell holds a NUL; the spell {spell.spell_id!r} is not grouped"
            if problem:
                break
        if problem:
            warnings.warn(problem, ExtractWarning, stacklevel=3)
            continue
        request: dict[str, Any] = {
            "Group": spell.group,
            "Spell": {
                "Id": spell.spell_id,
                "Episodes": [
                    _episode(layout, cells, number, normalise_codes)
                    for number, cells in enumerate(spell.rows, start=1)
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
    normalise_codes: bool = False,
    jobs: Optional[int] = None,
) -> "pandas.DataFrame":
    """Groups a DataFrame of episodes in the flat extract layout and returns
    a DataFrame with one row per episode, in input order.

    - df: one row per episode. `SpellId` (required) identifies the spell; the
      rows of one spell follow each other and are its episodes in order.
      `Group` ("APC" or "NAC") gives the mode; without the column, `mode`
      does.
      `EpisodeId` gives the episode's Id (else "1", "2", ... within the
      spell). A column FIELD_N (N a number) feeds the list FIELD in the order
      of N when FIELD is Diagnosis, Procedure, ServiceLine, one of those
      followed by "Old", or a name in `list_fields`; empty cells at the end of
      a list are dropped. Every other column is a field with its cell as the
      text (a missing value is the empty text). Reading a CSV file with
      `dtype=str, keep_default_na=False` keeps the codes as written.
    - columns: renames columns first, as a dict {extract column: Korvel name}
      or as a two-column CSV file with a header row (the file of
      `korvel group --columns`); a column renamed to "" is ignored. Each name
      must be one a column can take (SpellId, Group, EpisodeId, a field of
      the plug-in, FIELD_N of a list), and no two columns may take one.
    - normalise_codes: upper-case the codes of the lists and remove their
      dots and surrounding spaces ("i21.0 " gives "I210"), as extracts often
      write them; the plug-in's matching is exact.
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
    spell, are also reported as ExtractWarning (rows counted from 1). An
    extract whose columns cannot be read so raises ValueError.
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
        normalise_codes=normalise_codes,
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
