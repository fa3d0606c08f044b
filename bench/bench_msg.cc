// Costs of the message container on a full advertisement piece: an envelope
// NEST with PVER, ADVT, the terminal record TERM and 8 source records
// S001..S008, as the node sends them. Building it with the setters, encoding
// it, decoding it into a reused container, and rendering it for the dump.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "rudp/msg2.h"
#include "rudp/msgdump.h"

namespace {

uint32_t Id(const char* text) {
  return MakeFieldId(text);
}

void AddTerminal(CMsg2& envelope) {
  CMsg2 term(16, 16);
  term.SetCode(Id("INDI"));
  term.SetInt32(Id("ADVV"), 17);
  term.SetInt16(Id("HWID"), 0x0A12);
  term.SetInt32(Id("INIP"), 0xC6120005);
  term.SetInt16(Id("UDPC"), 4000);
  term.SetInt16(Id("NUMS"), 8);
  char name[32] = "studio-pc-7";
  term.SetBytes(Id("ATRN"), 32, name);
  envelope.SetMsg(Id("TERM"), &term);
}

void AddSource(CMsg2& envelope, int slot) {
  CMsg2 s(16, 16);
  s.SetCode(Id("INDI"));
  s.SetInt32(Id("PSID"), 0x00010000u + slot);
  s.SetInt8(Id("SHAB"), 0);
  s.SetInt32(Id("FSID"), 0xEFC00100u + slot);
  s.SetInt8(Id("FAST"), 1);
  s.SetInt8(Id("FASM"), 2);
  s.SetInt32(Id("BSID"), 0xEFC10100u + slot);
  s.SetInt8(Id("BAST"), 1);
  s.SetInt8(Id("BASM"), 2);
  s.SetInt32(Id("LPID"), 0x100 + slot);
  s.SetInt8(Id("STPL"), 0);
  char name[16] = {};
  snprintf(name, sizeof name, "Mic %d", slot);
  s.SetBytes(Id("PSNM"), 16, name);
  char label[10] = {};
  snprintf(label, sizeof label, "L%d", slot);
  s.SetBytes(Id("LABL"), 10, label);
  char id[5];
  snprintf(id, sizeof id, "S%03d", slot);
  envelope.SetMsg(Id(id), &s);
}

void BuildPiece(CMsg2& m) {
  m.SetCode(Id("NEST"));
  m.SetInt16(Id("PVER"), 2);
  m.SetInt8(Id("ADVT"), 1);
  AddTerminal(m);
  for (int slot = 1; slot <= 8; ++slot) AddSource(m, slot);
}

void BM_BuildAdvertPiece(benchmark::State& state) {
  for (auto _ : state) {
    CMsg2 m(16, 16);
    BuildPiece(m);
    benchmark::DoNotOptimize(m);
  }
}
BENCHMARK(BM_BuildAdvertPiece);

void BM_EncodeAdvertPiece(benchmark::State& state) {
  CMsg2 m(16, 16);
  BuildPiece(m);
  std::vector<uint8_t> buf(65536);
  for (auto _ : state) {
    uint32_t size = m.GetEncodedSize();
    benchmark::DoNotOptimize(m.Encode(buf.data()) == size);
  }
  state.SetBytesProcessed(state.iterations() * m.GetEncodedSize());
}
BENCHMARK(BM_EncodeAdvertPiece);

void BM_DecodeAdvertPiece(benchmark::State& state) {
  CMsg2 m(16, 16);
  BuildPiece(m);
  std::vector<uint8_t> wire(m.GetEncodedSize());
  m.Encode(wire.data());
  CMessage received(16, 16);
  for (auto _ : state) {
    benchmark::DoNotOptimize(received.Decode(wire.data(), static_cast<uint32_t>(wire.size())));
  }
  state.SetBytesProcessed(state.iterations() * wire.size());
}
BENCHMARK(BM_DecodeAdvertPiece);

void BM_RenderAdvertPiece(benchmark::State& state) {
  CMessage m(16, 16);
  BuildPiece(m);
  std::vector<char> text(kMsgDumpSize);
  for (auto _ : state) {
    benchmark::DoNotOptimize(Message2String(&m, text.data(), 2));
  }
}
BENCHMARK(BM_RenderAdvertPiece);

}  // namespace

BENCHMARK_MAIN();
