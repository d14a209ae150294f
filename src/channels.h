// The quantities a run computes at every frequency, each by its name. The
// name is the key of the quantity in the record's results and the column
// header of the file that shows it:
//
//   sigma        Re sigma(w) of the tensor component, in test.dat; the
//                channel the adaptive quadrature refines on
//   sigma_intra  its intraband part   (Bands T, bands.dat)
//   sigma_inter  its interband part   (Bands T, bands.dat)
//
// A road gives T(e, w) of every channel it is asked for at a batch of
// energies (ChannelValues); the quadrature integrates each by the same rule
// on the same energies (ChannelIntegrals); output, record and restart write
// and read them back by name. A name outside the list is refused where a set
// of channels is made, and a consumer handed a set other than the one it was
// made for refuses it: no channel is dropped without a word.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "component.h"
#include "types.h"

namespace channel {
constexpr const char* sigma = "sigma";
constexpr const char* sigma_intra = "sigma_intra";
constexpr const char* sigma_inter = "sigma_inter";
// The dc kinetic coefficients' integrands T, e T and e^2 T (transport.h),
// which ride on the w = 0 integral; never a column of a spectrum.
constexpr const char* transport_L0 = "transport_L0";
constexpr const char* transport_L1 = "transport_L1";
constexpr const char* transport_L2 = "transport_L2";
}  // namespace channel

// The channels a run asks for, in the order the record and bands.dat list
// them, sigma first.
class Channels {
public:
    // Throws std::invalid_argument for a name that is not a channel, one
    // given twice, or a list that does not begin with sigma.
    explicit Channels(std::vector<std::string> names);
    // Sigma alone.
    Channels();
    // The channels of a run: sigma, and with the band split its two parts.
    static Channels of_run(bool bands);
    // Every channel a run can compute.
    static const std::vector<std::string>& known();

    std::size_t size() const { return names_.size(); }
    const std::string& operator[](std::size_t i) const { return names_[i]; }
    std::vector<std::string>::const_iterator begin() const { return names_.begin(); }
    std::vector<std::string>::const_iterator end() const { return names_.end(); }
    bool has(const std::string& name) const;
    // Where `name` is in the set; std::out_of_range naming it when absent.
    std::size_t index(const std::string& name) const;
    // The names, comma-separated, for messages.
    std::string list() const;
    bool operator==(const Channels& o) const { return names_ == o.names_; }
    bool operator!=(const Channels& o) const { return names_ != o.names_; }

private:
    std::vector<std::string> names_;
};

// Throws std::invalid_argument, naming `who` and the channels, unless `got`
// is the set `want`.
void require_channels(const Channels& want, const Channels& got, const std::string& who);

// The values of every channel at N energies, channel by channel (the N
// values of the first channel, then those of the next), the layout the
// processes exchange and reduce in one message.
class ChannelValues {
public:
    ChannelValues() = default;
    // Zeros.
    ChannelValues(Channels channels, std::size_t N);
    // From the layout above; std::invalid_argument unless `values` holds N
    // per channel.
    ChannelValues(Channels channels, std::size_t N, d_vector values);

    const Channels& channels() const { return channels_; }
    std::size_t energies() const { return n_; }
    // The N values of a channel (out_of_range when not in the set).
    double* of(const std::string& name) { return values_.data() + channels_.index(name) * n_; }
    const double* of(const std::string& name) const { return values_.data() + channels_.index(name) * n_; }
    double* of(std::size_t channel) { return values_.data() + channel * n_; }
    const double* of(std::size_t channel) const { return values_.data() + channel * n_; }
    // The whole layout, for the exchange and the reduction.
    d_vector& flat() { return values_; }
    const d_vector& flat() const { return values_; }

private:
    Channels channels_;
    std::size_t n_ = 0;
    d_vector values_;
};

// One number per channel: a frequency's integrals.
class ChannelIntegrals {
public:
    // Sigma alone, 0.
    ChannelIntegrals() : values_(1, 0.0) {}
    explicit ChannelIntegrals(Channels channels)
        : channels_(std::move(channels)), values_(channels_.size(), 0.0) {}

    const Channels& channels() const { return channels_; }
    double operator[](const std::string& name) const { return values_[channels_.index(name)]; }
    double& operator[](const std::string& name) { return values_[channels_.index(name)]; }
    double at(std::size_t channel) const { return values_[channel]; }
    double& at(std::size_t channel) { return values_[channel]; }

private:
    Channels channels_;
    d_vector values_;
};

// The channels the Kubo trace of a point gives (its band parts, component.h)
// as a road hands them on: each asked-for channel's value from the parts.
// The one place where a road's numbers get their names.
class TraceChannels {
public:
    // std::invalid_argument, naming `road`, for a channel the trace does not
    // give.
    TraceChannels(const Channels& asked, const std::string& road);
    // Whether a channel beyond sigma is asked for: the band split is needed.
    bool split() const { return split_; }
    const Channels& channels() const { return asked_; }
    // Channel c of the parts t.
    double value(std::size_t c, const BandParts& t) const;
    // Every channel's value into at[0], at[stride], at[2 stride] ... (the
    // layout of ChannelValues: at = its energy i, stride = its N).
    void put(const BandParts& t, double* at, std::size_t stride) const;

private:
    enum class Part { total, intra, inter };
    Channels asked_;
    std::vector<Part> parts_;
    bool split_ = false;
};
