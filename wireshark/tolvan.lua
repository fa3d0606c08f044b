-- Wireshark dissector for tolvanadvd's network traffic: the RUDP transport
-- (16-byte packet header, 8-byte acknowledgements) and the tagged-field
-- messages it carries, with the meaning of the node's own messages: short and
-- full adverts, full-information requests, allocation requests and
-- allocation adverts.
--
-- Protocols and filter names:
--   trudp   the transport: layer, kind, version, mark, message id; an
--           acknowledgement is linked to the packet it answers (trudp.ack_to,
--           trudp.ack_time, and trudp.acked_in on the packet, two-pass or in
--           the GUI); a repeated id from the same sender within 10 s is a
--           retransmission (trudp.retransmission_of); a copy quoted in an
--           ICMP error is none (trudp.icmp_quoted).
--   tolvan  the message: code, every field with its id, type and value,
--           nested messages to any depth, and named fields (tolvan.inip,
--           tolvan.fsid, tolvan.busy, tolvan.refi ...); an allocation reply
--           is linked to the request it answers (tolvan.request_in,
--           tolvan.reply_in) and says whether it was granted
--           (tolvan.outcome).
-- A hostile packet costs no more than a real one: at most 256 fields of a
-- message and 1024 of a packet are dissected one by one (expert info
-- tolvan.fields_not_dissected for the rest, which is only checked for
-- decoding), at most 256 elements of an array and 1024 of a packet listed.
-- UDP ports 4000 and 4001 are decoded by default; other ports through a
-- heuristic that accepts only well-formed packets. Malformed input gives
-- expert info, never a Lua error.
--
-- Use: copy this file into ~/.local/lib/wireshark/plugins/ (one user) or
-- Wireshark's global plugin directory, or load it for one run with
-- `tshark -X lua_script:tolvan.lua`.

-- A second copy (installed both for the user and for the machine, or loaded
-- with -X lua_script as well) leaves the first one in place, and says so once
-- (on standard error in tshark, in a dialog in Wireshark): a copy given with
-- -X lua_script is otherwise dropped without a word while the installed one
-- decodes.
local this_file = (debug.getinfo(1, "S").source or ""):gsub("^@", "")
local registered, trudp = pcall(Proto, "trudp", "Tolvan RUDP")
if not registered then
  local first = rawget(_G, "tolvan_dissector_file")
  report_failure(first and
    string.format("tolvan.lua: the Tolvan dissector is already loaded from %s; %s is not used",
      first, this_file) or
    string.format("tolvan.lua: a protocol named trudp is already registered; %s is not used",
      this_file))
  return
end
rawset(_G, "tolvan_dissector_file", this_file)
local tolvan = Proto("tolvan", "Tolvan Message")

-- ---------------------------------------------------------------- constants

local HEADER_SIZE = 16
local ACK_SIZE = 8
local MARK = 7
local MAX_NESTING = 32      -- nested messages below the outermost one
local MIN_FIELD_BYTES = 6   -- id, type and the smallest value (INT8)
local REPEAT_WINDOW = 10    -- seconds a receiver remembers a sender's last id
local MAX_ARRAY_ITEMS = 256 -- array elements shown one by one, of one array
local MAX_PACKET_ELEMENTS = 1024 -- and of one packet
-- Fields dissected one by one: at most so many of one message, and of one
-- packet (nested messages included). The rest are only walked, to tell
-- whether a receiver decodes the message, so that a hostile datagram of
-- thousands of fields costs no more than a real one.
local MAX_FIELD_ITEMS = 256
local MAX_PACKET_FIELDS = 1024

local KIND_DGRM, KIND_MSG, KIND_REQ, KIND_RES = 0, 0x4D, 0x52, 0x54
local KIND_ACK, KIND_NAK = 0x41, 0x4E

local KIND_NAMES = {
  [KIND_DGRM] = "datagram (DGRM)",
  [KIND_MSG] = "message (MSG)",
  [KIND_REQ] = "request (REQ)",
  [KIND_RES] = "response (RES)",
  [KIND_ACK] = "acknowledgement (ACK)",
  [KIND_NAK] = "NAK",
}

local INT32, STRING, BYTES, INT16_ARRAY, INT32_ARRAY, MSG, INT8, INT16, INT64 =
  1, 2, 3, 4, 5, 6, 7, 8, 9

local TYPE_NAMES = {
  [INT32] = "INT32", [STRING] = "STRING", [BYTES] = "BYTES",
  [INT16_ARRAY] = "INT16_ARRAY", [INT32_ARRAY] = "INT32_ARRAY", [MSG] = "MSG",
  [INT8] = "INT8", [INT16] = "INT16", [INT64] = "INT64",
}

local ADVT_NAMES = {
  [1] = "full advert", [2] = "short advert",
  [3] = "periodic allocation advert", [4] = "allocation reply",
}

local FAST_NAMES = {
  [2] = "other sample width", [3] = "16-bit samples", [4] = "6 or more channels",
}

-- ------------------------------------------------------------------- fields

local rf = {
  layer = ProtoField.uint8("trudp.layer", "Layer", base.DEC),
  kind = ProtoField.uint8("trudp.kind", "Kind", base.HEX, KIND_NAMES),
  version = ProtoField.uint8("trudp.version", "Version", base.DEC),
  mark = ProtoField.uint8("trudp.mark", "Mark", base.DEC),
  id = ProtoField.uint32("trudp.id", "Message id", base.DEC),
  word8 = ProtoField.uint16("trudp.word8", "Header word 8", base.HEX),
  word10 = ProtoField.uint16("trudp.word10", "Header word 10", base.HEX),
  word12 = ProtoField.uint32("trudp.word12", "Header word 12", base.HEX),
  pad = ProtoField.uint8("trudp.ack_pad", "Zero byte", base.HEX),
  payload_len = ProtoField.uint32("trudp.payload_length", "Payload length", base.DEC),
  payload = ProtoField.bytes("trudp.payload", "Payload"),
  ack_to = ProtoField.framenum("trudp.ack_to", "Answers the packet in frame"),
  ack_time = ProtoField.relative_time("trudp.ack_time", "Answer time (since first transmission)"),
  acked_in = ProtoField.framenum("trudp.acked_in", "Answered in frame"),
  repeated_ack = ProtoField.framenum("trudp.repeated_ack_of", "Repeats the answer in frame"),
  transmission = ProtoField.uint32("trudp.transmission", "Transmission", base.DEC),
  unanswered = ProtoField.bool("trudp.unanswered", "No answer in the capture"),
  retrans_of = ProtoField.framenum("trudp.retransmission_of", "Retransmission of frame"),
  retrans_time = ProtoField.relative_time("trudp.retransmission_time", "Time since first transmission"),
  quoted = ProtoField.bool("trudp.icmp_quoted", "Copy quoted in an ICMP error (not a transmission)"),
}

local mf = {
  code = ProtoField.string("tolvan.code", "Message code"),
  code_id = ProtoField.uint32("tolvan.code_id", "Message code", base.HEX),
  count = ProtoField.uint16("tolvan.field_count", "Field count", base.DEC),
  field = ProtoField.none("tolvan.field", "Field"),
  fid = ProtoField.uint32("tolvan.field.id", "Field id", base.HEX),
  fname = ProtoField.string("tolvan.field.name", "Field name"),
  ftype = ProtoField.uint8("tolvan.field.type", "Type", base.DEC, TYPE_NAMES),
  flen = ProtoField.uint16("tolvan.field.length", "Length", base.DEC),
  -- values by type, for fields without a meaning of their own
  int8 = ProtoField.uint8("tolvan.int8", "Value", base.DEC_HEX),
  int16 = ProtoField.uint16("tolvan.int16", "Value", base.DEC_HEX),
  int32 = ProtoField.uint32("tolvan.int32", "Value", base.DEC_HEX),
  int64 = ProtoField.uint64("tolvan.int64", "Value", base.HEX),
  string = ProtoField.string("tolvan.string", "Value"),
  bytes = ProtoField.bytes("tolvan.bytes", "Value"),
  elem16 = ProtoField.uint16("tolvan.int16_array.element", "Element", base.DEC_HEX),
  elem32 = ProtoField.uint32("tolvan.int32_array.element", "Element", base.DEC_HEX),
  msg = ProtoField.none("tolvan.msg", "Nested message"),
  -- advert envelope and terminal record
  pver = ProtoField.uint16("tolvan.pver", "Protocol version (PVER)", base.DEC),
  advt = ProtoField.uint8("tolvan.advt", "Advert type (ADVT)", base.DEC, ADVT_NAMES),
  advv = ProtoField.uint32("tolvan.advv", "Advert version (ADVV)", base.DEC),
  hwid = ProtoField.uint16("tolvan.hwid", "Hardware id (HWID)", base.DEC_HEX),
  inip = ProtoField.ipv4("tolvan.inip", "Interface address (INIP)"),
  udpc = ProtoField.uint16("tolvan.udpc", "Request port (UDPC)", base.DEC),
  nums = ProtoField.uint16("tolvan.nums", "Sources in use (NUMS)", base.DEC),
  atrn = ProtoField.string("tolvan.atrn", "Terminal name (ATRN)"),
  -- source record
  slot = ProtoField.uint16("tolvan.slot", "Source slot", base.DEC),
  psid = ProtoField.uint32("tolvan.psid", "Stream id (PSID)", base.DEC_HEX),
  shab = ProtoField.uint8("tolvan.shab", "Shareable (SHAB)", base.DEC_HEX),
  shareable = ProtoField.bool("tolvan.shareable", "Shareable (never allocated)"),
  fsid = ProtoField.ipv4("tolvan.fsid", "Stream address (FSID)"),
  backfeed = ProtoField.bool("tolvan.backfeed", "Backfeed stream (never allocated)"),
  fast = ProtoField.uint8("tolvan.fast", "Stream format (FAST)", base.DEC, FAST_NAMES),
  fasm = ProtoField.uint8("tolvan.fasm", "FASM", base.DEC_HEX),
  bsid = ProtoField.ipv4("tolvan.bsid", "Backfeed address (BSID)"),
  bast = ProtoField.uint8("tolvan.bast", "BAST", base.DEC_HEX),
  basm = ProtoField.uint8("tolvan.basm", "BASM", base.DEC_HEX),
  lpid = ProtoField.uint32("tolvan.lpid", "LPID", base.DEC_HEX),
  stpl = ProtoField.uint8("tolvan.stpl", "STPL", base.DEC_HEX),
  psnm = ProtoField.string("tolvan.psnm", "Source name (PSNM)"),
  labl = ProtoField.string("tolvan.labl", "Label (LABL)"),
  -- requests and allocation adverts
  busy = ProtoField.uint64("tolvan.busy", "Owner (BUSY)", base.HEX),
  refi = ProtoField.uint64("tolvan.refi", "Requester reference (refi)", base.HEX),
  anyid = ProtoField.uint64("tolvan.any_id", "*id*", base.HEX),
  advd = ProtoField.uint8("tolvan.advd", "Full information (ADVD)", base.DEC),
  qide = ProtoField.uint32("tolvan.qide", "Stream id (QIDE)", base.DEC_HEX),
  -- an allocation request and the reply that answers it (same node, same refi)
  request_in = ProtoField.framenum("tolvan.request_in", "Answers the allocation request in frame"),
  reply_in = ProtoField.framenum("tolvan.reply_in", "Answered by the allocation reply in frame"),
  outcome = ProtoField.string("tolvan.outcome", "Request outcome"),
}

-- Named fields: the type each one travels as and how its value is shown.
-- "int" accepts INT8, INT16 and INT32 (the receiver reads any of them).
local NAMED = {
  PVER = { INT16, mf.pver }, ADVT = { INT8, mf.advt },
  ADVV = { INT32, mf.advv }, HWID = { INT16, mf.hwid },
  INIP = { INT32, mf.inip, "ip" }, UDPC = { INT16, mf.udpc },
  NUMS = { INT16, mf.nums }, ATRN = { BYTES, mf.atrn, "text" },
  PSID = { "int", mf.psid }, SHAB = { INT8, mf.shab },
  FSID = { INT32, mf.fsid, "ip" }, FAST = { INT8, mf.fast },
  FASM = { INT8, mf.fasm }, BSID = { INT32, mf.bsid, "ip" },
  BAST = { INT8, mf.bast }, BASM = { INT8, mf.basm },
  LPID = { INT32, mf.lpid }, STPL = { INT8, mf.stpl },
  PSNM = { BYTES, mf.psnm, "text" }, LABL = { BYTES, mf.labl, "text" },
  BUSY = { INT64, mf.busy }, refi = { INT64, mf.refi },
  ["*id*"] = { INT64, mf.anyid }, ADVD = { "any", mf.advd },
  QIDE = { "int", mf.qide }, TERM = { MSG },
}

local function values(t)
  local list = {}
  for _, v in pairs(t) do list[#list + 1] = v end
  return list
end

trudp.fields = values(rf)
tolvan.fields = values(mf)

local ex = {
  short = ProtoExpert.new("trudp.short", "Too short for an RUDP packet (16-byte header)",
    expert.group.MALFORMED, expert.severity.ERROR),
  truncated = ProtoExpert.new("trudp.truncated", "Packet cut short in the capture",
    expert.group.UNDECODED, expert.severity.WARN),
  mark = ProtoExpert.new("trudp.bad_mark", "Mark is not 7: the receiver drops the packet",
    expert.group.PROTOCOL, expert.severity.WARN),
  ack_kind = ProtoExpert.new("trudp.bad_ack_kind",
    "Acknowledgement kind is neither A nor N: the sender ignores it",
    expert.group.PROTOCOL, expert.severity.WARN),
  layer = ProtoExpert.new("trudp.layer_refused",
    "Layer below 3: a message server answers NAK and delivers nothing",
    expert.group.PROTOCOL, expert.severity.WARN),
  version = ProtoExpert.new("trudp.version_mismatch",
    "Version differs from the expected one: the node acknowledges and then drops the message",
    expert.group.PROTOCOL, expert.severity.WARN),
  unanswered = ProtoExpert.new("trudp.unanswered.expert",
    "Acknowledged message without an answer in the capture",
    expert.group.SEQUENCE, expert.severity.NOTE),
  nak = ProtoExpert.new("trudp.nak", "Negative acknowledgement",
    expert.group.RESPONSE_CODE, expert.severity.WARN),
  retrans = ProtoExpert.new("trudp.retransmission", "Retransmission",
    expert.group.SEQUENCE, expert.severity.NOTE),
  repeated_ack = ProtoExpert.new("trudp.repeated_ack", "Repeated acknowledgement",
    expert.group.SEQUENCE, expert.severity.NOTE),
  past_end = ProtoExpert.new("tolvan.past_end", "Length runs past the end of the message",
    expert.group.MALFORMED, expert.severity.ERROR),
  field_count = ProtoExpert.new("tolvan.field_count_too_large",
    "Field count larger than the bytes can hold", expert.group.MALFORMED, expert.severity.ERROR),
  too_deep = ProtoExpert.new("tolvan.too_deep",
    "Nested more than 32 levels deep: the receiver keeps it as an empty message",
    expert.group.MALFORMED, expert.severity.WARN),
  unknown_type = ProtoExpert.new("tolvan.unknown_type",
    "Unknown type code: only its 2-byte length word follows",
    expert.group.MALFORMED, expert.severity.WARN),
  nested_bad = ProtoExpert.new("tolvan.nested_malformed",
    "Nested message does not decode: the receiver keeps it as an empty message",
    expert.group.MALFORMED, expert.severity.WARN),
  nested_slack = ProtoExpert.new("tolvan.nested_slack",
    "Bytes after the nested message's last field are skipped",
    expert.group.PROTOCOL, expert.severity.NOTE),
  trailing = ProtoExpert.new("tolvan.trailing",
    "Bytes after the last field: the receiver refuses the message",
    expert.group.MALFORMED, expert.severity.ERROR),
  refused = ProtoExpert.new("tolvan.refused",
    "Payload does not decode: the receiver refuses the message",
    expert.group.MALFORMED, expert.severity.ERROR),
  no_nul = ProtoExpert.new("tolvan.string_no_nul", "String does not end in NUL",
    expert.group.PROTOCOL, expert.severity.NOTE),
  bad_slot = ProtoExpert.new("tolvan.bad_slot",
    "Source slot outside 1-240: the node ignores this item", expert.group.PROTOCOL,
    expert.severity.WARN),
  wrong_type = ProtoExpert.new("tolvan.wrong_type",
    "Field has an unexpected type: the receiver reads it as 0 or absent",
    expert.group.PROTOCOL, expert.severity.WARN),
  not_dissected = ProtoExpert.new("tolvan.fields_not_dissected",
    "Fields not dissected one by one (too many in one message or packet)",
    expert.group.UNDECODED, expert.severity.NOTE),
  inip_differs = ProtoExpert.new("tolvan.inip_differs",
    "The advert's IP source differs from the INIP it announces",
    expert.group.PROTOCOL, expert.severity.WARN),
}
trudp.experts = { ex.short, ex.truncated, ex.mark, ex.ack_kind, ex.layer, ex.version,
  ex.unanswered, ex.nak, ex.retrans, ex.repeated_ack }

-- Preferences: the ports decoded as RUDP without the heuristic, and the
-- message version the nodes are set to (option -rudp; its low 7 bits).
trudp.prefs.ports = Pref.range("UDP ports", "4000,4001", "UDP ports decoded as RUDP", 65535)
trudp.prefs.version = Pref.uint("Message version", 2,
  "The nodes' message version: a layer-3 packet with another version byte is dropped")
tolvan.experts = { ex.past_end, ex.field_count, ex.too_deep, ex.unknown_type, ex.nested_bad,
  ex.nested_slack, ex.trailing, ex.refused, ex.no_nul, ex.bad_slot, ex.wrong_type,
  ex.not_dissected, ex.inip_differs }

-- ------------------------------------------------------------------ helpers

local floor = math.floor

local function dotted(v)
  return string.format("%d.%d.%d.%d", floor(v / 16777216) % 256, floor(v / 65536) % 256,
    floor(v / 256) % 256, v % 256)
end

-- Field ids and codes: four characters, first one most significant; the two
-- ids used as numbers get their own names; anything unprintable is shown in
-- hexadecimal.
local function id_text(id)
  if id == 0xFFFFFFFE then return "refi" end
  if id == 0xFFFFFFFF then return "*id*" end
  local chars = {}
  for shift = 3, 0, -1 do
    local b = floor(id / 256 ^ shift) % 256
    if b == 0 then break end -- a zero byte ends the name, as in the message dump
    if b < 32 or b > 126 then return string.format("0x%08X", id) end
    chars[#chars + 1] = string.char(b)
  end
  return table.concat(chars)
end

-- The slot number of a source item id "S001" ... "S999", else nil.
local function slot_of(name)
  local digits = name:match("^S(%d%d%d)$")
  return digits and tonumber(digits) or nil
end

-- Text of a byte block or string: up to its first zero byte.
local function block_text(range)
  if range:len() == 0 then return "" end
  local raw = range:raw()
  local nul = raw:find("\0", 1, true)
  return nul and raw:sub(1, nul - 1) or raw
end

-- Seconds as an NSTime for the relative_time fields.
local function nstime(seconds)
  if seconds < 0 then seconds = 0 end
  local s = floor(seconds)
  return NSTime.new(s, floor((seconds - s) * 1e9 + 0.5))
end

-- One decoding pass over a packet: the tvb, the packet's info and whether the
-- capture holds fewer bytes than went over the wire.
-- budget and elements: the fields that may still be dissected one by one,
-- and the array elements that may still be listed, in this packet.
local function new_state(tvb, pinfo)
  return { tvb = tvb, pinfo = pinfo, cut = tvb:reported_len() > tvb:len(),
    budget = MAX_PACKET_FIELDS, elements = MAX_PACKET_ELEMENTS }
end

-- A length that runs past the available bytes: malformed, or only cut short
-- by the capture's snapshot length.
local function past_end(st, item, what)
  if st.cut then
    item:add_proto_expert_info(ex.truncated, what .. ": cut short in the capture")
  else
    item:add_proto_expert_info(ex.past_end, what .. " runs past the end of the message")
  end
end

-- ------------------------------------------------------- message container

local dissect_message -- forward

-- Value bytes of a field after its id and type, by type code: fixed size, or
-- the unit of a length-prefixed block (nil for types with a length word only).
local FIXED = { [INT8] = 1, [INT16] = 2, [INT32] = 4, [INT64] = 8 }
local UNIT = { [STRING] = 1, [BYTES] = 1, [INT16_ARRAY] = 2, [INT32_ARRAY] = 4, [MSG] = 1 }

-- Walks `n` fields from p without showing them (nested messages are taken by
-- their length only, as a receiver's outer decode does); returns the position
-- after the last one, or nil when the bytes before `stop` run out. Reads the
-- packet's bytes as one Lua string, fetched once per state.
local byte = string.byte
local function skip_fields(st, p, stop, n)
  local raw = st.raw
  if not raw then
    raw = st.tvb:raw()
    st.raw = raw
  end
  for _ = 1, n do
    if stop - p < 5 then return nil end
    local t = byte(raw, p + 5) -- the type byte at offset p + 4
    p = p + 5
    local size = FIXED[t]
    if not size then
      if stop - p < 2 then return nil end
      local hi, lo = byte(raw, p + 1, p + 2)
      size = 2 + (UNIT[t] or 0) * (hi * 256 + lo)
    end
    if stop - p < size then return nil end
    p = p + size
  end
  return p
end

local function int_text(v)
  return string.format("%d (0x%X)", v, v)
end

-- Adds the named (meaningful) view of a field's value, or false when the
-- field has none or is not of the expected type.
local function add_named(st, sub, f, vrange)
  local named = NAMED[f.name]
  if not named and slot_of(f.name) then named = { MSG } end
  if not named then return false end
  local want, pf, how = named[1], named[2], named[3]
  local is_int = f.type == INT8 or f.type == INT16 or f.type == INT32
  if want == "any" then
    if not is_int then return false end
  elseif want == "int" then
    if not is_int then
      sub:add_proto_expert_info(ex.wrong_type, f.name .. " should be an integer")
      return false
    end
  elseif want ~= f.type then
    sub:add_proto_expert_info(ex.wrong_type,
      string.format("%s should be %s", f.name, TYPE_NAMES[want]))
    return false
  end
  if not pf then return false end
  if f.type == INT64 then
    sub:add_le(pf, vrange)
  elseif how == "text" then
    sub:add(pf, vrange, f.text)
  else
    sub:add(pf, vrange)
  end
  if f.name == "SHAB" then
    sub:add(mf.shareable, f.value ~= 0):set_generated()
  elseif f.name == "FSID" then
    local net = floor(f.value / 65536)
    sub:add(mf.backfeed, net == 0xEFC1 or net == 0xEFC3):set_generated()
  end
  return true
end

-- Shows a fixed-size integer value; fills f.value (f.hex for INT64).
local function int_value(st, sub, f, p)
  local tvb = st.tvb
  local r = tvb(p, FIXED[f.type])
  if f.type == INT64 then
    local v = r:le_uint64()
    f.hex = v:tohex():upper()
    f.value = v
    f.label = "0x" .. f.hex
    if not add_named(st, sub, f, r) then sub:add_le(mf.int64, r) end
    return
  end
  f.value = r:uint()
  local named = NAMED[f.name]
  f.label = (named and named[3] == "ip") and dotted(f.value) or int_text(f.value)
  if not add_named(st, sub, f, r) then
    local pf = f.type == INT8 and mf.int8 or f.type == INT16 and mf.int16 or mf.int32
    sub:add(pf, r)
  end
end

-- Lists the first elements of an array (at most 256 of one array and 1024 of
-- a packet); only those are sliced, however long the array.
local function array_value(st, sub, f, p)
  local size = UNIT[f.type]
  local pf = size == 2 and mf.elem16 or mf.elem32
  local listed = math.min(f.length, MAX_ARRAY_ITEMS, st.elements)
  st.elements = st.elements - listed
  for i = 0, listed - 1 do
    sub:add(pf, st.tvb(p + i * size, size))
  end
  if f.length > listed then
    sub:add(string.format("[%d more elements not listed]", f.length - listed))
  end
  local shown = {}
  for i = 0, math.min(f.length, 8) - 1 do
    shown[#shown + 1] = tostring(st.tvb(p + i * size, size):uint())
  end
  f.label = "{" .. table.concat(shown, ", ") .. (f.length > 8 and ", ...}" or "}")
end

local function text_value(st, sub, f, p)
  local r = st.tvb(p, f.length)
  if f.type == STRING then
    if f.length > 0 and r(f.length - 1, 1):uint() ~= 0 then
      sub:add_proto_expert_info(ex.no_nul)
    end
    f.text = block_text(r)
    f.label = f.length == 0 and "(null)" or "'" .. f.text .. "'"
    if not add_named(st, sub, f, r) then sub:add(mf.string, r, f.text) end
    return
  end
  f.text = block_text(r)
  local named = NAMED[f.name]
  if named and named[3] == "text" then
    f.label = '"' .. f.text .. '"'
  else
    f.label = f.length == 0 and "{}" or
      (f.length <= 16 and r:bytes():tohex() or r(0, 16):bytes():tohex() .. "...")
  end
  if not add_named(st, sub, f, r) and f.length > 0 then sub:add(mf.bytes, r) end
end

local function nested_value(st, sub, f, p, depth)
  local slot = slot_of(f.name)
  if slot then
    local item = sub:add(mf.slot, slot)
    item:set_generated()
    if slot < 1 or slot > 240 then item:add_proto_expert_info(ex.bad_slot) end
  end
  if depth >= MAX_NESTING then
    sub:add_proto_expert_info(ex.too_deep)
    f.label = "(too deep)"
    return
  end
  local m, used = dissect_message(st, sub, p, f.length, depth + 1)
  f.msg = m
  if not m.ok then
    sub:add_proto_expert_info(ex.nested_bad)
    f.label = string.format("%s (does not decode)", m.code_text or "?")
    return
  end
  if used < f.length then
    sub:add_proto_expert_info(ex.nested_slack,
      string.format("%d bytes after the nested message are skipped", f.length - used))
  end
  f.label = string.format("%s, %d field%s", m.code_text, m.count, m.count == 1 and "" or "s")
end

-- Decodes one field at p (message ends at stop) into the tree; returns the
-- field record and the position after it, or nil when the bytes run out.
local function dissect_field(st, tree, p, stop, depth)
  local tvb = st.tvb
  local start = p
  if stop - p < 5 then
    local item = tree:add(mf.field, tvb(p, stop - p))
    item:set_text("Field (cut short)")
    past_end(st, item, "Field header")
    return nil
  end
  local f = { id = tvb(p, 4):uint(), type = tvb(p + 4, 1):uint() }
  f.name = id_text(f.id)
  p = p + 5
  local fixed, unit = FIXED[f.type], UNIT[f.type]
  local need = fixed or 2
  local size = need
  if not fixed and stop - p >= 2 then
    f.length = tvb(p, 2):uint()
    if unit then size = 2 + unit * f.length end
  end
  local avail = stop - start
  local whole = stop - p >= size
  local sub = tree:add(mf.field, tvb(start, whole and 5 + size or avail))
  sub:add(mf.fid, tvb(start, 4))
  sub:add(mf.fname, tvb(start, 4), f.name)
  sub:add(mf.ftype, tvb(start + 4, 1))
  local type_name = TYPE_NAMES[f.type] or string.format("type %d", f.type)
  if f.length then sub:add(mf.flen, tvb(p, 2)) end
  if not whole then
    sub:set_text(string.format("%s (%s): cut short", f.name, type_name))
    past_end(st, sub, f.length and string.format("%s length %d", f.name, f.length) or f.name)
    return nil
  end
  if fixed then
    int_value(st, sub, f, p)
  elseif f.type == STRING or f.type == BYTES then
    text_value(st, sub, f, p + 2)
  elseif f.type == INT16_ARRAY or f.type == INT32_ARRAY then
    array_value(st, sub, f, p + 2)
  elseif f.type == MSG then
    nested_value(st, sub, f, p + 2, depth)
  else
    sub:add_proto_expert_info(ex.unknown_type, string.format("Unknown type code %d", f.type))
    f.label = string.format("length word %d", f.length)
  end
  if not fixed and f.type ~= STRING and f.type ~= BYTES then
    add_named(st, sub, f, nil) -- arrays, messages and unknown types: only the type check
  end
  sub:set_text(string.format("%s (%s): %s", f.name, type_name, f.label or ""))
  f.item = sub
  return f, p + size
end

-- Decodes the message of `len` bytes at `off` into a subtree of `tree`.
-- Returns the message record (ok = false when a receiver would not decode
-- it) and the bytes it uses.
dissect_message = function(st, tree, off, len, depth)
  local tvb = st.tvb
  local item = tree:add(tolvan, tvb(off, len))
  local m = { ok = true, fields = {}, byname = {}, count = 0, depth = depth, item = item }
  if len < 6 then
    if len >= 4 then
      m.code_text = id_text(tvb(off, 4):uint())
      item:add(mf.code, tvb(off, 4), m.code_text)
    end
    item:set_text(string.format("Message (%d bytes, a message head is 6)", len))
    past_end(st, item, "Message head")
    m.ok = false
    return m, len
  end
  m.code = tvb(off, 4):uint()
  m.code_text = id_text(m.code)
  item:add(mf.code, tvb(off, 4), m.code_text)
  item:add(mf.code_id, tvb(off, 4))
  local n = tvb(off + 4, 2):uint()
  local count_item = item:add(mf.count, tvb(off + 4, 2))
  if not st.cut and n > floor((len - 6) / MIN_FIELD_BYTES) then
    count_item:add_proto_expert_info(ex.field_count,
      string.format("%d fields cannot fit in %d bytes", n, len - 6))
    m.ok = false
  end
  local p, stop = off + 6, off + len
  for i = 1, n do
    if i > MAX_FIELD_ITEMS or st.budget <= 0 then
      local left = n - i + 1
      item:add_proto_expert_info(ex.not_dissected, string.format(
        "%d of %d fields not dissected (at most %d a message, %d a packet)", left, n,
        MAX_FIELD_ITEMS, MAX_PACKET_FIELDS))
      local after = skip_fields(st, p, stop, left)
      if not after then
        past_end(st, item, "A field not dissected")
        m.ok = false
        after = stop
      end
      p = after
      break
    end
    st.budget = st.budget - 1
    local f, next_p = dissect_field(st, item, p, stop, depth)
    if not f then
      m.ok = false
      p = stop
      break
    end
    m.fields[#m.fields + 1] = f
    if m.byname[f.name] == nil then m.byname[f.name] = f end
    p = next_p
  end
  m.count = #m.fields
  item:set_text(string.format("%s %s, %d field%s%s", depth == 0 and "Tolvan message" or "Message", m.code_text, n, n == 1 and "" or "s",
    m.ok and "" or " (does not decode)"))
  return m, p - off
end

-- ----------------------------------------------------------- what it means

-- The value of a named field of the given type, as receivers read it
-- (absent or of another type: nil).
local function typed(m, name, type)
  local f = m and m.byname[name]
  if f and f.type == type then return type == INT64 and f.hex or f.value end
  return nil
end

-- The integer value of a field of any integer type (PSID, QIDE).
local function int_field(m, name)
  local f = m and m.byname[name]
  if f and (f.type == INT8 or f.type == INT16 or f.type == INT32) then return f.value end
  return nil
end

-- A nested message that receivers decode (else they hold it empty).
local function nested(m, name)
  local f = m and m.byname[name]
  return f and f.type == MSG and f.msg and f.msg.ok and f.msg or nil
end

local ZERO64 = string.rep("0", 16)

-- The source items of a message: fields S001 ... holding a message.
local function source_items(m)
  local items = {}
  for _, f in ipairs(m.fields) do
    local slot = slot_of(f.name)
    if slot and f.type == MSG and f.msg and f.msg.ok then
      items[#items + 1] = { slot = slot, f = f }
    end
  end
  return items
end

local function slot_span(items)
  if #items == 0 then return "no sources" end
  local lo, hi = items[1].slot, items[#items].slot
  if lo == hi then return string.format("source %d", lo) end
  return string.format("sources %d-%d", lo, hi)
end

local function advert_summary(m, advt, pinfo)
  local term = nested(m, "TERM")
  local inip = typed(term, "INIP", INT32)
  local who = inip and dotted(inip) or tostring(pinfo.src)
  local items = source_items(m)
  if advt == 1 then
    return string.format("full advert %s %s", who, slot_span(items))
  elseif advt == 2 then
    local advv = typed(term, "ADVV", INT32)
    return string.format("short advert %s", who) .. (advv and " ADVV " .. advv or "")
  end
  local held = 0
  for _, it in ipairs(items) do
    local busy = typed(it.f.msg, "BUSY", INT64)
    if busy and busy ~= ZERO64 then held = held + 1 end
  end
  local text = string.format("%s %s %s, %d held", advt == 3 and "alloc advert" or "alloc reply",
    tostring(pinfo.src), slot_span(items), held)
  local refi = typed(m, "refi", INT64)
  if advt == 4 and refi then text = text .. " refi " .. refi end
  return text
end

-- An allocation request as the node reads it: its kind (WRIN, or READ for
-- the allocation state) and its items, the source items that hold BUSY, each
-- with its slot, its PSID when it names one, and the owner asked for (0 for
-- a release; BUSY or PSID of another type read as 0). Nil for other messages.
local function request_of(m)
  local kind = m.code_text
  if kind == "NEST" then
    -- in an envelope the first source item's code decides
    local first = source_items(m)[1]
    kind = first and first.f.msg.code_text
  elseif kind == "READ" and m.byname.ADVD then
    return nil -- a full-information request
  end
  if kind ~= "WRIN" and kind ~= "READ" then return nil end
  local items = {}
  for _, it in ipairs(source_items(m)) do
    local msg = it.f.msg
    if msg.byname.BUSY then
      items[#items + 1] = { slot = it.slot, busy = typed(msg, "BUSY", INT64) or ZERO64,
        psid = msg.byname.PSID and (typed(msg, "PSID", INT32) or 0) or nil }
    end
  end
  if kind == "READ" and #items == 0 and m.code_text == "READ" then return nil end
  return { kind = kind, items = items, refi = typed(m, "refi", INT64) or ZERO64 }
end

local function request_summary(m, req)
  if req.kind == "READ" then return "alloc state request" end
  local parts = {}
  for _, it in ipairs(req.items) do
    local what = it.psid and string.format("PSID %d", it.psid) or string.format("S%03d", it.slot)
    parts[#parts + 1] = what .. (it.busy ~= ZERO64 and " owner " .. it.busy or " release")
  end
  if #parts == 0 then return "alloc request (no items)" end
  local text = "alloc request " .. table.concat(parts, ", ")
  local refi = typed(m, "refi", INT64)
  if refi then text = text .. " refi " .. refi end
  return text
end

-- A few words on what the message is, for the Info column.
local function summary(m, st)
  local code = m.code_text
  if not m.ok then
    return string.format("%s (%s)", code or "message", st.cut and "cut short" or "malformed")
  end
  if code == "NEST" then
    local advt = typed(m, "ADVT", INT8)
    if m.byname.TERM and m.byname.TERM.type == MSG and advt and advt >= 1 and advt <= 4 then
      return advert_summary(m, advt, st.pinfo)
    end
  elseif code == "READ" and m.byname.ADVD then
    local psid = int_field(m, "PSID") or int_field(m, "QIDE")
    if psid then return string.format("full info request PSID %d", psid) end
    return "full info request"
  end
  local req = request_of(m)
  if req then return request_summary(m, req) end
  return "message " .. tostring(code)
end

-- -------------------------------------------------- acknowledgement links

-- Per capture: sends[sender/id] = the first transmission of that id and its
-- copies; frames[number] = what was learnt about that frame on the first pass.
-- Times are seconds since the first frame (small numbers keep nanoseconds).
-- requests[node/refi] = the last allocation request to that node with that
-- refi (node * for any node); answers[number] = the request that a reply or request frame is linked
-- to, and what the reply says of it.
local sends, frames, requests, answers = {}, {}, {}, {}

function trudp.init()
  sends, frames, requests, answers = {}, {}, {}, {}
end

local function send_key(address, port, id)
  return string.format("%s:%d/%d", tostring(address), port, id)
end

-- A packet that asks for (or may get) an answer: its transmission number and
-- the first transmission when it repeats an id of the same sender.
local function track_packet(pinfo, id)
  local fi = frames[pinfo.number]
  if fi or pinfo.visited then return fi or {} end
  fi = {}
  local key = send_key(pinfo.src, pinfo.src_port, id)
  local s = sends[key]
  local now = pinfo.rel_ts
  if s and now >= s.time and now - s.time <= REPEAT_WINDOW then
    s.frames[#s.frames + 1] = fi
    fi.retrans_of, fi.since, fi.nth = s.first, now - s.time, #s.frames
  else
    s = { first = pinfo.number, time = now, frames = { fi } }
    sends[key] = s
    fi.nth = 1
  end
  frames[pinfo.number] = fi
  return fi
end

-- An acknowledgement: the packet it answers (same id, sent from the address
-- and port the acknowledgement goes to).
local function track_ack(pinfo, id)
  local fi = frames[pinfo.number]
  if fi or pinfo.visited then return fi or {} end
  fi = {}
  local s = sends[send_key(pinfo.dst, pinfo.dst_port, id)]
  if s and pinfo.rel_ts >= s.time then
    fi.ack_to, fi.ack_time = s.first, pinfo.rel_ts - s.time
    if s.acked_in then
      fi.repeat_of = s.acked_in
    else
      s.acked_in = pinfo.number
      for _, sent in ipairs(s.frames) do sent.acked_in = pinfo.number end
    end
  end
  frames[pinfo.number] = fi
  return fi
end

-- ------------------------------------------------ requests and their replies

-- The outcome of an allocation request as its reply shows it: an item is
-- granted when every record of the slots it names (by PSID, else by slot
-- number) holds the owner it asked for (0 for a release); items whose slots
-- the reply does not list (another piece, a backfeed) decide nothing. Nil
-- when nothing is decided or the request only asked for the state.
local function outcome_of(req, reply)
  if req.kind ~= "WRIN" then return nil end
  local records = {}
  for _, it in ipairs(source_items(reply)) do
    records[#records + 1] = { slot = it.slot, psid = typed(it.f.msg, "PSID", INT32),
      busy = typed(it.f.msg, "BUSY", INT64) or ZERO64 }
  end
  local decided, granted = 0, 0
  for _, item in ipairs(req.items) do
    local seen, held = false, true
    for _, r in ipairs(records) do
      if (item.psid and r.psid == item.psid) or (not item.psid and r.slot == item.slot) then
        seen = true
        held = held and r.busy == item.busy
      end
    end
    if seen then
      decided = decided + 1
      if held then granted = granted + 1 end
    end
  end
  if decided == 0 then return nil end
  if granted == decided then return "granted" end
  return granted == 0 and "refused" or "partly granted"
end

-- First pass: remembers an allocation request under its node and refi (a
-- retransmission keeps its first transmission), and links an allocation reply
-- (advert type 4, from that node, same refi) to the last such request before
-- it; failing that, a reply with a non-zero refi to the last request with that
-- refi to any address (a node whose replies leave another interface than the
-- one its requests reach). Returns what is known of this frame.
local function track_request(m, pinfo, retransmission)
  local known = answers[pinfo.number]
  if known or pinfo.visited then return known or {} end
  known = {}
  local advt = m.code_text == "NEST" and typed(m, "ADVT", INT8)
  if advt == 4 then
    local refi = typed(m, "refi", INT64) or ZERO64
    local req = requests[tostring(pinfo.src) .. "/" .. refi] or
      (refi ~= ZERO64 and requests["*/" .. refi]) or nil
    if req then
      known.request_in, known.outcome = req.frame, outcome_of(req, m)
      answers[req.frame].reply_in = answers[req.frame].reply_in or pinfo.number
    end
  elseif not advt or advt < 1 or advt > 4 then
    local req = not retransmission and request_of(m)
    if req then
      req.frame = pinfo.number
      requests[tostring(pinfo.dst) .. "/" .. req.refi] = req
      requests["*/" .. req.refi] = req
    end
  end
  answers[pinfo.number] = known
  return known
end

-- The links of a request or reply, into the message's tree and the Info text.
local function show_request_links(m, pinfo, info, retransmission)
  local known = track_request(m, pinfo, retransmission)
  if known.reply_in then
    m.item:add(mf.reply_in, known.reply_in):set_generated()
  end
  if known.request_in then
    m.item:add(mf.request_in, known.request_in):set_generated()
    if known.outcome then
      m.item:add(mf.outcome, known.outcome):set_generated()
      info = info .. ", " .. known.outcome
    end
    info = info .. string.format(" (request in frame %d)", known.request_in)
  end
  return info
end

-- An expert note when a full or short advert comes from another IP address
-- than the interface address INIP it announces (the address the others send
-- their requests to): the node's packets leave the wrong interface, or it
-- announces a stale address.
local ip_src = Field.new("ip.src")

local function check_inip(m)
  local advt = typed(m, "ADVT", INT8)
  if m.code_text ~= "NEST" or (advt ~= 1 and advt ~= 2) then return end
  local term = nested(m, "TERM")
  local inip = typed(term, "INIP", INT32)
  local sources = { ip_src() }
  local src = sources[#sources] -- the innermost IP header: in an ICMP error, the quoted one
  if not inip or not src then return end
  local from = src.range:uint()
  if from ~= inip then
    term.byname.INIP.item:add_proto_expert_info(ex.inip_differs,
      string.format("Sent from %s, but announces INIP %s", dotted(from), dotted(inip)))
  end
end

-- ------------------------------------------------------------ the packets

local function dissect_ack(tvb, pinfo, root)
  local item = root:add(trudp, tvb(0, ACK_SIZE))
  local kind, id = tvb(1, 1):uint(), tvb(4, 4):uint()
  item:add(rf.pad, tvb(0, 1))
  local kind_item = item:add(rf.kind, tvb(1, 1))
  item:add(rf.pad, tvb(2, 1))
  local mark_item = item:add(rf.mark, tvb(3, 1))
  item:add(rf.id, tvb(4, 4))
  local word = kind == KIND_ACK and "ack" or kind == KIND_NAK and "NAK" or "acknowledgement?"
  if kind ~= KIND_ACK and kind ~= KIND_NAK then kind_item:add_proto_expert_info(ex.ack_kind) end
  if kind == KIND_NAK then kind_item:add_proto_expert_info(ex.nak) end
  if tvb(3, 1):uint() ~= MARK then mark_item:add_proto_expert_info(ex.mark) end
  local info = string.format("%s id %d", word, id)
  local fi = {}
  if pinfo.in_error_pkt then
    item:add(rf.quoted, true):set_generated()
  else
    fi = track_ack(pinfo, id)
  end
  if fi.ack_to then
    item:add(rf.ack_to, fi.ack_to):set_generated()
    item:add(rf.ack_time, nstime(fi.ack_time)):set_generated()
    info = info .. string.format(" (frame %d, %.1f ms)", fi.ack_to, fi.ack_time * 1000)
  end
  if fi.repeat_of then
    local r = item:add(rf.repeated_ack, fi.repeat_of)
    r:set_generated()
    r:add_proto_expert_info(ex.repeated_ack)
    info = "[repeated] " .. info
  end
  item:set_text(string.format("Tolvan RUDP %s, id %d", word, id))
  pinfo.cols.info:set(info)
end

-- The header of a packet; returns its item, kind and id.
local function dissect_header(tvb, pinfo, item)
  local layer, kind, id = tvb(0, 1):uint(), tvb(1, 1):uint(), tvb(4, 4):uint()
  local layer_item = item:add(rf.layer, tvb(0, 1))
  item:add(rf.kind, tvb(1, 1))
  local version_item = item:add(rf.version, tvb(2, 1))
  local mark_item = item:add(rf.mark, tvb(3, 1))
  item:add(rf.id, tvb(4, 4))
  item:add(rf.word8, tvb(8, 2))
  item:add(rf.word10, tvb(10, 2))
  item:add(rf.word12, tvb(12, 4))
  if tvb(3, 1):uint() ~= MARK then mark_item:add_proto_expert_info(ex.mark) end
  if layer < 3 then layer_item:add_proto_expert_info(ex.layer) end
  local expected = trudp.prefs.version % 128
  if layer >= 3 and tvb(2, 1):uint() ~= expected then
    version_item:add_proto_expert_info(ex.version,
      string.format("Version %d differs from %d: the node acknowledges and then drops the message",
        tvb(2, 1):uint(), expected))
  end
  local kind_word = KIND_NAMES[kind] and KIND_NAMES[kind]:match("^(%S+)") or
    string.format("kind 0x%02X", kind)
  item:set_text(string.format("Tolvan RUDP layer %d, %s, id %d", layer, kind_word, id))
  return kind, id
end

-- Transmission, retransmission and answer of a packet that asks for one
-- (whether it got none is known from the second pass on).
local function show_tracking(pinfo, item, id)
  local fi = track_packet(pinfo, id)
  if fi.nth then item:add(rf.transmission, fi.nth):set_generated() end
  if fi.retrans_of then
    local r = item:add(rf.retrans_of, fi.retrans_of)
    r:set_generated()
    r:add_proto_expert_info(ex.retrans)
    item:add(rf.retrans_time, nstime(fi.since)):set_generated()
  end
  if fi.acked_in then
    item:add(rf.acked_in, fi.acked_in):set_generated()
  elseif pinfo.visited and fi.nth then
    local r = item:add(rf.unanswered, true)
    r:set_generated()
    r:add_proto_expert_info(ex.unanswered)
  end
  return fi
end

local function dissect_packet(tvb, pinfo, root)
  local st = new_state(tvb, pinfo)
  local item = root:add(trudp, tvb(0, HEADER_SIZE))
  local kind, id = dissect_header(tvb, pinfo, item)
  -- A copy quoted in an ICMP error (port unreachable) was sent once, not
  -- again: it counts as no transmission and answers nothing.
  local quoted = pinfo.in_error_pkt
  local fi = {}
  if quoted then
    item:add(rf.quoted, true):set_generated()
  elseif kind ~= KIND_DGRM then
    fi = show_tracking(pinfo, item, id)
  end
  local layer = tvb(0, 1):uint()
  local len = tvb:len() - HEADER_SIZE
  item:add(rf.payload_len, tvb:reported_len() - HEADER_SIZE):set_generated()
  local info
  if layer >= 3 then
    pinfo.cols.protocol = "Tolvan"
    local m, used = dissect_message(st, root, HEADER_SIZE, len, 0)
    if m.ok and used < len then
      root:add_proto_expert_info(ex.trailing,
        string.format("%d bytes after the last field: the receiver refuses the message", len - used))
      m.ok = false
    elseif not m.ok and not st.cut then
      root:add_proto_expert_info(ex.refused)
    end
    info = summary(m, st)
    if m.ok then
      check_inip(m)
      if not quoted then info = show_request_links(m, pinfo, info, fi.retrans_of) end
    end
  else
    if len > 0 then item:add(rf.payload, tvb(HEADER_SIZE, len)) end
    info = string.format("layer %d packet, %d bytes", layer, len)
  end
  if st.cut then item:add_proto_expert_info(ex.truncated) end
  if kind == KIND_MSG then info = info .. string.format(" [MSG id %d]", id) end
  if fi.retrans_of then info = "[retransmission] " .. info end
  pinfo.cols.info:set(info)
end

function trudp.dissector(tvb, pinfo, root)
  pinfo.cols.protocol = "RUDP"
  local len, wire = tvb:len(), tvb:reported_len()
  if wire == ACK_SIZE and len == ACK_SIZE then
    dissect_ack(tvb, pinfo, root)
  elseif wire < HEADER_SIZE then
    local item = root:add(trudp, tvb())
    item:add_proto_expert_info(ex.short,
      string.format("%d bytes: not an RUDP packet (receivers ignore it)", wire))
    pinfo.cols.info:set(string.format("not an RUDP packet (%d bytes)", wire))
  elseif len < HEADER_SIZE then
    local item = root:add(trudp, tvb())
    item:add_proto_expert_info(ex.truncated, "RUDP header cut short in the capture")
    pinfo.cols.info:set("RUDP packet cut short in the capture")
  else
    dissect_packet(tvb, pinfo, root)
  end
  return len
end

-- -------------------------------------------------------------- heuristic

-- Whether `len` bytes at `off` decode as one message with nothing left over
-- (nested messages are taken by their length only).
local function decodes_exactly(tvb, off, len)
  if len < 6 then return false end
  local n = tvb(off + 4, 2):uint()
  if n > floor((len - 6) / MIN_FIELD_BYTES) then return false end
  return skip_fields({ tvb = tvb }, off + 6, off + len, n) == off + len
end

local function heuristic(tvb, pinfo, root)
  local len = tvb:len()
  if len ~= tvb:reported_len() then return false end
  if len == ACK_SIZE then
    local kind = tvb(1, 1):uint()
    if tvb(0, 1):uint() ~= 0 or tvb(2, 1):uint() ~= 0 or tvb(3, 1):uint() ~= MARK or
      (kind ~= KIND_ACK and kind ~= KIND_NAK) then
      return false
    end
  else
    if len < HEADER_SIZE + 6 or tvb(0, 1):uint() ~= 3 or tvb(3, 1):uint() ~= MARK then
      return false
    end
    local kind = tvb(1, 1):uint()
    if kind ~= KIND_DGRM and kind ~= KIND_MSG then return false end
    if tvb(8, 8):bytes():tohex() ~= string.rep("00", 8) then return false end
    if not decodes_exactly(tvb, HEADER_SIZE, len - HEADER_SIZE) then return false end
  end
  trudp.dissector(tvb, pinfo, root)
  return true
end

local udp_ports = DissectorTable.get("udp.port")
local current_ports = trudp.prefs.ports

function trudp.prefs_changed()
  if trudp.prefs.ports == current_ports then return end
  udp_ports:remove(current_ports, trudp)
  current_ports = trudp.prefs.ports
  udp_ports:add(current_ports, trudp)
end

udp_ports:add(current_ports, trudp)
trudp:register_heuristic("udp", heuristic)
