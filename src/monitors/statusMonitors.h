#pragma once
// The network throughput and CPU load monitors of a run. Each is one thread
// that loops while its switch is set and reports through a post function that
// hands a call to the window's thread; neither touches the window itself.

#include "utils/monitorThread.h"

#include <functional>
#include <mutex>
#include <string>
#include <utility>

namespace quevra::monitors {

using Post = std::function<void(std::function<void()>)>;

// translateRate: the latest (upload, download) pair in kB/s, written by the
// network monitor and read by the window's thread.
class RateHolder {
  public:
    void store(double up, double down) {
        std::lock_guard lock(mu_);
        rate_ = {up, down};
    }
    std::pair<double, double> load() const {
        std::lock_guard lock(mu_);
        return rate_;
    }

  private:
    mutable std::mutex mu_;
    std::pair<double, double> rate_{0.0, 0.0};
};

// The most the network monitor reports, in kB/s (999.99 MB/s, beyond the links
// uploads go over; only a local transfer goes faster): the status field is as
// wide as the widest text, so no figure is ever cut.
inline constexpr double kMostThroughput = 999'990.0;

// "上传: 1.23 kB/s / 下载: 4.56 kB/s"; a rate from 1,000 kB/s on in MB/s
// ("上传: 27.56 MB/s"), which keeps the text short enough for the status bar.
std::string throughput_text(std::pair<double, double> rate);
// The widest text throughput_text gives for the rates the monitor reports.
std::string widest_throughput_text();
// "CPU：12.5%"
std::string cpu_text(double percent);

// calc_ul_dl: samples the interface counters every `period_ms` and posts
// networkSpeed; zeros once the switch is found clear.
class NetworkMonitor : public MonitorThread {
  public:
    NetworkMonitor(RateHolder& rate, Post post, std::function<void()> networkSpeed,
                   long period_ms = 3000)
        : rate_(rate), post_(std::move(post)), networkSpeed_(std::move(networkSpeed)),
          period_ms_(period_ms) {}
    ~NetworkMonitor() override { shutdown(); }

  private:
    void body() override;
    RateHolder& rate_;
    Post post_;
    std::function<void()> networkSpeed_;
    long period_ms_;
};

// getCpuUsage: measures the load over one second, posts updateCPUStatus with
// its text, pauses one second.
class CpuMonitor : public MonitorThread {
  public:
    CpuMonitor(Post post, std::function<void(std::string)> updateCPUStatus)
        : post_(std::move(post)), update_(std::move(updateCPUStatus)) {}
    ~CpuMonitor() override { shutdown(); }

  private:
    void body() override;
    Post post_;
    std::function<void(std::string)> update_;
};

} // namespace quevra::monitors
