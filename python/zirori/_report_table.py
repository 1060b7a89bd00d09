"""The report's queries after the status, in the report's order, as the tool walks them.

Generated from the tool's report table by zirori_report_table_python; do not
edit (the test python_report_table fails when this copy differs from the table).
"""

from typing import NamedTuple, Optional, Tuple


class Query(NamedTuple):
    group: str
    key: str  #: in its group; "group.key" in failures
    label: str  #: of the text output
    function: str  #: the library's export
    argument: Optional[int]  #: a fixed selector, BLOCK, or None
    form: str  #: "number", "hex_number", "identity_text" (an info label of the exposition) or "changing_text"


#: The argument of a query that takes the RFID block number asked for.
BLOCK = -2

GROUPS: Tuple[Tuple[str, str], ...] = (
    ("identity", "Identity"),
    ("counters", "Counters"),
    ("printer", "Printer"),
    ("media", "Media"),
    ("color_table", "Colour table"),
)

QUERIES: Tuple[Query, ...] = (
    Query("identity", "firmware_version", "firmware version", "GetFirmwVersion", None, "identity_text"),
    Query("identity", "serial_number", "serial number", "GetSerialNo", None, "identity_text"),
    Query("identity", "sensor_info", "sensor info", "GetSensorInfo", None, "changing_text"),
    Query("counters", "print_quantity", "print quantity", "GetPQTY", None, "number"),
    Query("counters", "life", "life", "GetCounterL", None, "number"),
    Query("counters", "a", "A", "GetCounterA", None, "number"),
    Query("counters", "b", "B", "GetCounterB", None, "number"),
    Query("counters", "matte", "matte", "GetCounterMatte", None, "number"),
    Query("counters", "m", "M", "GetCounterM", None, "number"),
    Query("counters", "p", "P", "GetCounterP", None, "number"),
    Query("printer", "resolution_h", "resolution H", "GetResolutionH", None, "number"),
    Query("printer", "resolution_v", "resolution V", "GetResolutionV", None, "number"),
    Query("printer", "free_buffer", "free buffer", "GetFreeBuffer", None, "number"),
    Query("media", "media", "media", "GetMedia", None, "identity_text"),
    Query("media", "lot_number", "lot number", "GetMediaLotNo", None, "identity_text"),
    Query("media", "media_counter", "media counter", "GetMediaCounter", None, "number"),
    Query("media", "media_counter_r", "media counter R", "GetMediaCounter_R", None, "number"),
    Query("media", "media_id_set", "media ID set", "GetMediaIdSetInfo", None, "number"),
    Query("media", "initial_media_count", "initial media count", "GetInitialMediaCount", None, "number"),
    Query("media", "color_offset", "colour offset", "GetMediaColorOffset", None, "hex_number"),
    Query("media", "rfid_media_class", "RFID media class", "GetRfidMediaClass", None, "identity_text"),
    Query("media", "rfid_reserve_data", "RFID reserve data", "GetRfidReserveData", BLOCK, "changing_text"),
    Query("color_table", "version", "version", "GetColorDataVersion", None, "identity_text"),
    Query("color_table", "version_300", "version (300)", "GetColorDataVersionRes", 0, "identity_text"),
    Query("color_table", "version_600", "version (600)", "GetColorDataVersionRes", 1, "identity_text"),
    Query("color_table", "checksum", "checksum", "GetColorDataChecksum", None, "identity_text"),
    Query("color_table", "checksum_300", "checksum (300)", "GetColorDataChecksumRes", 0, "identity_text"),
    Query("color_table", "checksum_600", "checksum (600)", "GetColorDataChecksumRes", 1, "identity_text"),
)
