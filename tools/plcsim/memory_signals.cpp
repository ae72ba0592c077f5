// The memory file's signals: each kind's parameters, their bounds and defaults, and
// that the levels a signal reaches fit its value's type.

#include <cmath>
#include <vector>

#include "memory_reading.h"

namespace plcsim {
namespace {

// A signal parameter: a number, required or with its default, within [low, high] and
// above `above` when that is given.
struct Parameter {
    // The key inside the signal object. It serves three ends: the lookup, the "signal." name in a
    // fault, and the list of known fields that ReadSignal builds.
    const char *field;
    // Points into the entry's own SignalParameters. It is written when the field is present and
    // passes its checks, so an absent optional field keeps the default that SignalParameters
    // started with.
    double *out;
    bool required;
    double low, high;
    // Decides what happens at exactly low: a period of 0 is refused, while an amplitude of 0
    // passes.
    bool positive;  // strictly above low
};

// Stops at the first fault. Parameters listed before it have already been stored by then, so after
// false the signal is partly filled and the caller must not use it.
bool ReadParameters(const QJsonObject &object, const std::vector<Parameter> &parameters,
                    const Place &place, std::string *error) {
    for (const Parameter &p : parameters) {
        const QString key = QString::fromLatin1(p.field);
        const std::string field = std::string("signal.") + p.field;
        const QJsonValue v = object.value(key);
        if (v.isUndefined()) {
            if (p.required) {
                *error = place.Fault(field, "missing");
                return false;
            }
            continue;
        }
        // A number in quotes, such as "5", is a string to Qt and is refused here rather than
        // converted.
        if (!v.isDouble() || !std::isfinite(v.toDouble())) {
            *error = place.Fault(field, Shown(v) + " is not a number");
            return false;
        }
        const double d = v.toDouble();
        // With low 0 and positive set, 0 gives "0 is not above 0"; without positive, the same 0
        // passes and -1 gives "-1 is below 0".
        if (p.positive ? d <= p.low : d < p.low) {
            *error = place.Fault(
                field, Shown(v) + (p.positive ? " is not above " : " is below ") + Number(p.low));
            return false;
        }
        if (d > p.high) {
            *error = place.Fault(field, Shown(v) + " is above " + Number(p.high));
            return false;
        }
        *p.out = d;
    }
    return true;
}

// Checks that a signal's levels fit the value's type.
bool LevelsFit(const std::vector<std::pair<const char *, double>> &levels, ValueType type,
               const Place &place, std::string *error) {
    std::string outside;
    for (const auto &level : levels) {
        // The first level that does not fit is reported under its own field name, with the type's
        // range appended by Holds.
        if (!Holds(type, level.second, &outside)) {
            *error =
                place.Fault(std::string("signal.") + level.first, Number(level.second) + outside);
            return false;
        }
    }
    return true;
}

// Stands for "no bound of its own", yet stays finite: the sum of two such numbers, as in mean +
// amplitude, reaches 2e300 and does not overflow a double. Levels too large for the value's type
// are left to LevelsFit.
constexpr double kHuge = 1e300;

}  // namespace

// Needs entry->type to be set, since the wrap test and LevelsFit judge by it; ReadValue therefore
// calls this after ReadLocation. Defaults come from the entry's signal as it was passed in.
bool ReadSignal(const QJsonValue &value, FileValue *entry, const Place &place,
                std::string *followed, std::string *error) {
    if (!value.isObject()) {
        *error = place.Fault("signal", Shown(value) + " is not an object");
        return false;
    }
    const QJsonObject object = value.toObject();
    const QJsonValue kindValue = object.value(QStringLiteral("kind"));
    // A missing kind, or one that is not a string, becomes empty text, matches no branch and ends
    // in the refusal that lists the kinds.
    const std::string kind = kindValue.isString() ? Text(kindValue.toString()) : "";
    SignalParameters &s = entry->signal;
    QStringList known{QStringLiteral("kind"), QStringLiteral("comment")};
    std::vector<Parameter> parameters;
    // Copies the parameters out of the braced list, whose storage ends with the call. The copied
    // pointers stay good: they lead to string literals and to entry->signal.
    auto use = [&parameters](std::initializer_list<Parameter> list) {
        for (const Parameter &p : list) parameters.push_back(p);
    };
    if (kind == "ramp") {
        s.kind = SignalKind::Ramp;
        use({{"from", &s.from, true, -kHuge, kHuge, false},
             {"to", &s.to, true, -kHuge, kHuge, false},
             {"period", &s.period, true, 0, kHuge, true},
             {"shift", &s.shift, false, -kHuge, kHuge, false}});
    } else if (kind == "sine") {
        s.kind = SignalKind::Sine;
        use({{"mean", &s.mean, false, -kHuge, kHuge, false},
             {"amplitude", &s.amplitude, true, 0, kHuge, false},
             {"period", &s.period, true, 0, kHuge, true},
             {"shift", &s.shift, false, -kHuge, kHuge, false}});
    } else if (kind == "square" || kind == "toggle") {
        // Both names store the same kind with the same parameters, so nothing later can tell a
        // toggle from a square.
        s.kind = SignalKind::Square;
        use({{"period", &s.period, true, 0, kHuge, true},
             {"duty", &s.duty, false, 0, 1, false},
             {"shift", &s.shift, false, -kHuge, kHuge, false},
             {"low", &s.low, false, -kHuge, kHuge, false},
             {"high", &s.high, false, -kHuge, kHuge, false}});
    } else if (kind == "counter") {
        s.kind = SignalKind::Counter;
        use({{"rate", &s.rate, true, -kHuge, kHuge, false},
             {"wrap", &s.wrap, false, 0, kHuge, true}});
    } else if (kind == "randomWalk") {
        s.kind = SignalKind::RandomWalk;
        double seed = 1;
        use({{"min", &s.min, true, -kHuge, kHuge, false},
             {"max", &s.max, true, -kHuge, kHuge, false},
             {"step", &s.step, true, 0, kHuge, true},
             {"interval", &s.interval, false, 0.1, kHuge, false}});
        // The seed is read apart from the other parameters because it must be whole as well as in
        // range. Its upper bound is the largest uint32_t, so the cast below loses nothing; an
        // absent seed becomes 1.
        if (object.contains(QStringLiteral("seed"))) {
            std::string what;
            if (!WholeNumber(object.value(QStringLiteral("seed")), 0, 4294967295.0, &seed, &what)) {
                *error = place.Fault("signal.seed", what);
                return false;
            }
        }
        s.seed = static_cast<uint32_t>(seed);
        known << QStringLiteral("seed");
    } else if (kind == "follow") {
        s.kind = SignalKind::Follow;
        use({{"rate", &s.rate, true, 0, kHuge, true},
             {"scale", &s.scale, false, -kHuge, kHuge, false},
             {"offset", &s.offset, false, -kHuge, kHuge, false}});
        const QJsonValue source = object.value(QStringLiteral("source"));
        if (!source.isString() || source.toString().isEmpty()) {
            *error =
                place.Fault("signal.source", source.isUndefined()
                                                 ? "missing (the name of the value to follow)"
                                                 : Shown(source) + " is not the name of a value");
            return false;
        }
        *followed = Text(source.toString());
        known << QStringLiteral("source");
    } else {
        *error = place.Fault("signal.kind",
                             (kindValue.isUndefined() ? std::string("missing") : Shown(kindValue)) +
                                 ": the kinds are ramp, sine, square, toggle, counter, "
                                 "randomWalk, follow");
        return false;
    }
    // Unknown fields are looked for before values are read, so a misspelt "perod" is named itself
    // instead of being reported as a missing period.
    for (const Parameter &p : parameters) known << QString::fromLatin1(p.field);
    if (!OnlyKnownFields(object, known, "signal.", place, error)) return false;
    if (!ReadParameters(object, parameters, place, error)) return false;
    // The parameters were so far checked one by one, and this compares two of them. Equal limits
    // are refused too: min 5 and max 5 leave no room to walk.
    if (s.kind == SignalKind::RandomWalk && s.min >= s.max) {
        *error = place.Fault("signal.max", Number(s.max) + " is not above min " + Number(s.min));
        return false;
    }
    // Integer values need a whole wrap, so 100.5 is refused for u16 and accepted for float.
    if (s.kind == SignalKind::Counter && entry->type != ValueType::Float &&
        std::floor(s.wrap) != s.wrap) {
        *error = place.Fault("signal.wrap", Number(s.wrap) + " is not a whole number");
        return false;
    }
    switch (s.kind) {
        case SignalKind::Ramp:
            return LevelsFit({{"from", s.from}, {"to", s.to}}, entry->type, place, error);
        // The lowest and highest points of the wave are both tested. A u16 with mean 10 and
        // amplitude 20 would reach -10 and is refused; both faults name "amplitude", the field
        // that is required.
        case SignalKind::Sine:
            return LevelsFit(
                {{"amplitude", s.mean - s.amplitude}, {"amplitude", s.mean + s.amplitude}},
                entry->type, place, error);
        // Each level is tested on its own, so low may lie above high.
        case SignalKind::Square:
            return LevelsFit({{"low", s.low}, {"high", s.high}}, entry->type, place, error);
        case SignalKind::RandomWalk:
            return LevelsFit({{"min", s.min}, {"max", s.max}}, entry->type, place, error);
        // Counter and follow have no fixed pair of levels to test here. WriteElement brings
        // whatever number it is given into the type's range, by wrapping or by clamping.
        default:
            return true;
    }
}

}  // namespace plcsim
