/* engine_recorder: a recording engine table for tests of the engine layers. Every slot of the recording
 * table notes its slot number and its arguments and answers a result that names the slot; engine_call_slot
 * calls a slot with arguments made up from the slot number and checks what reached the recording table. */
#ifndef BRV_TESTS_ENGINE_RECORDER_H
#define BRV_TESTS_ENGINE_RECORDER_H

#include <gtest/gtest.h>

#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "records/engine.h"

struct RecordedCall {
    uint32_t slot;
    std::vector<uint64_t> args;
};

inline std::vector<RecordedCall> g_recorded_calls;

template <class T> uint64_t engine_arg_bits(T v)
{
    if constexpr (std::is_pointer_v<T>)
        return reinterpret_cast<uintptr_t>(v);
    else
        return static_cast<uint64_t>(v);
}

/* The result a recording slot answers: 1000 + slot, or -(100 + slot) for the XA slots. */
template <class R> R engine_recorded_result(uint32_t slot)
{
    if constexpr (std::is_same_v<R, int32_t>)
        return -static_cast<int32_t>(100 + slot);
    else
        return 1000 + slot;
}

struct EngineRecorder {
    uint32_t slot;
    template <class... A> void operator()(A... a) const
    {
        g_recorded_calls.push_back({slot, {engine_arg_bits(a)...}});
    }
};

#define ENGINE_REC_SLOT(slot, name, ret, params, args)                                                       \
    inline ret engine_rec_##name params                                                                      \
    {                                                                                                        \
        EngineRecorder{slot} args;                                                                           \
        return engine_recorded_result<ret>(slot);                                                            \
    }
ENGINE_SLOTS(ENGINE_REC_SLOT)
#undef ENGINE_REC_SLOT

/* A table whose 66 slots all record. */
inline EngineTable engine_recording_table()
{
    EngineTable t = {};
#define ENGINE_REC_WRITE(slot, name, ret, params, args) t.DRV_##name = engine_rec_##name;
    ENGINE_SLOTS(ENGINE_REC_WRITE)
#undef ENGINE_REC_WRITE
    return t;
}

/* A distinct made-up argument of type T for argument i of a slot: pointers into a scratch area (never
 * dereferenced by a pass-through), integers above 255 (negative for signed types). */
inline char g_engine_arg_arena[66 * 16];
template <class T> T engine_made_arg(uint32_t slot, size_t i)
{
    if constexpr (std::is_pointer_v<T>) {
        return reinterpret_cast<T>(&g_engine_arg_arena[slot * 16 + i]);
    } else {
        int64_t v = 300 + slot * 37 + static_cast<int64_t>(i) * 5;
        return static_cast<T>(std::is_signed_v<T> ? -v : v);
    }
}

template <class R, class... A, size_t... I>
void engine_call_slot_with(R (*f)(A...), uint32_t slot, std::index_sequence<I...>)
{
    std::tuple<A...> args{engine_made_arg<A>(slot, I)...};
    std::vector<uint64_t> expect = {engine_arg_bits(std::get<I>(args))...};
    g_recorded_calls.clear();
    R r = std::apply(f, args);
    EXPECT_EQ(r, engine_recorded_result<R>(slot)) << "slot " << slot;
    ASSERT_EQ(g_recorded_calls.size(), 1u) << "slot " << slot;
    EXPECT_EQ(g_recorded_calls[0].slot, slot);
    EXPECT_EQ(g_recorded_calls[0].args, expect) << "slot " << slot;
}

/* Calls the slot's operation f and checks that exactly one recording slot, the same one, saw exactly the
 * arguments given, and that its result came back unchanged. */
template <class R, class... A> void engine_call_slot(R (*f)(A...), uint32_t slot)
{
    ASSERT_NE(f, nullptr) << "slot " << slot;
    engine_call_slot_with(f, slot, std::index_sequence_for<A...>{});
}

#endif
