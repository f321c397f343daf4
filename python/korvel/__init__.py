"""Korvel from Python: grouping of hospital activity data.

    import korvel
    with korvel.Grouper("data/", key_file="data.key") as grouper:
        answer = grouper.group({"Group": "APC", "Spell": {...}})
        answers = list(grouper.group_many(requests))
        results = korvel.group_frame(episodes, grouper=grouper)

Grouper speaks to the plug-in library libkorvel.so through its exports;
group_frame groups a pandas DataFrame of episodes in the flat extract layout
(pandas is needed only for it).
"""

from .errors import KorvelError, LibraryError, PreparationError
from .frame import ExtractWarning, group_frame
from .grouper import Grouper

__all__ = ["Grouper", "group_frame", "ExtractWarning", "KorvelError", "LibraryError", "PreparationError"]
