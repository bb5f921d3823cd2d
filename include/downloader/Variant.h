// The value type that crosses the automation interface: Flag, Long, Single,
// Double, Text and the 64-bit Int64 of the members that count past a Long, with the coercions a late-bound caller relies on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

namespace dl::com {

// 16-bit boolean; true is -1 (all bits set). Values are kept as given.
struct Flag {
    std::int16_t value = 0;
    constexpr bool operator==(const Flag&) const = default;
    constexpr bool isTrue() const { return value == -1; }
};
inline constexpr Flag kTrue{-1};
inline constexpr Flag kFalse{0};

enum class VarType { Empty, Flag, Long, Single, Double, Text, Int64 };

class Variant {
public:
    Variant() = default;
    Variant(Flag v) : v_(v) {}
    Variant(std::int32_t v) : v_(v) {}
    Variant(std::int64_t v) : v_(v) {}
    Variant(float v) : v_(v) {}
    Variant(double v) : v_(v) {}
    Variant(std::u16string v) : v_(std::move(v)) {}
    Variant(const char16_t* v) : v_(std::u16string(v)) {}

    // Stores `text`, reusing the room of a text held before, so a value raised
    // again and again costs no allocation once it has been made.
    void assignText(std::u16string_view text);

    VarType type() const { return static_cast<VarType>(v_.index()); }
    bool isEmpty() const { return type() == VarType::Empty; }

    // Coercions; nullopt when the value cannot be represented (text that is no
    // number, a number out of range). A number becomes a Flag as -1 when
    // non-zero; a Flag passed as a Flag keeps its bits.
    std::optional<Flag> toFlag() const;
    std::optional<std::int32_t> toLong() const;
    std::optional<float> toSingle() const;
    std::optional<double> toDouble() const;
    std::optional<std::int64_t> toInt64() const;
    std::u16string toText() const;

    // Exact equality: same type and same value (Singles and Doubles bitwise
    // equal or numerically equal).
    bool operator==(const Variant& other) const = default;

    template <class T>
    const T* get() const
    {
        return std::get_if<T>(&v_);
    }

private:
    using Held = std::variant<std::monostate, Flag, std::int32_t, float, double, std::u16string, std::int64_t>;
    Held v_;

    // type() reads the alternative's index as a VarType: each must sit at its own.
    template <VarType t, class T>
    static constexpr bool at = std::is_same_v<std::variant_alternative_t<static_cast<std::size_t>(t), Held>, T>;
    static_assert(std::variant_size_v<Held> == static_cast<std::size_t>(VarType::Int64) + 1);
    static_assert(at<VarType::Empty, std::monostate> && at<VarType::Flag, Flag> && at<VarType::Long, std::int32_t> &&
                  at<VarType::Single, float> && at<VarType::Double, double> && at<VarType::Text, std::u16string> &&
                  at<VarType::Int64, std::int64_t>);
};

const char* typeName(VarType t);

} // namespace dl::com
