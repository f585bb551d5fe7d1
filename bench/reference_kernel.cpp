/*
 * Gives the benchmark a fixed load of scalar work: it fills a 0/1 response matrix, then in each
 * sweep draws a latent response per cell and adds the cell's log-likelihood to the returned sum.
 */
#include "bench/reference_kernel.hpp"

#include <cmath>
#include <random>
#include <vector>

#include "platform/normal_distribution.hpp"
#include "platform/random.hpp"

namespace zavok::bench {
namespace {

// Phi from std::erfc, rounded to single precision.
double phi(double x) { return static_cast<float>(0.5 * std::erfc(-x * 0.70710678118654752440)); }

}  // namespace

double reference_kernel(int nperson, int nitem, int iterations, uint64_t seed) {
  std::mt19937_64 data(seed);
  std::normal_distribution<double> normal;
  std::vector<double> theta(nperson), a(nitem), b(nitem), y(static_cast<std::size_t>(nperson) * nitem);
  for (double& v : theta) v = normal(data);
  for (int k = 0; k < nitem; ++k) {
    a[k] = 1.0 + 0.2 * normal(data);
    b[k] = normal(data);
  }
  for (std::size_t c = 0; c < y.size(); ++c) y[c] = normal(data) > 0.0 ? 1.0 : 0.0;

  platform::Generator& gen = platform::thread_generator();
  // The draws use the calling thread's generator, reseeded here, so equal arguments repeat the
  // same load.
  gen.seed(seed);
  double sum = 0.0;
  for (int it = 0; it < iterations; ++it) {
    for (int k = 0; k < nitem; ++k) {
      for (int i = 0; i < nperson; ++i) {
        const double yi = y[static_cast<std::size_t>(k) * nperson + i];
        // Latent response: a truncated normal by inversion.
        const double eta = a[k] * theta[i] - b[k];
        const double p = phi(eta);
        const double u = gen.uniform();
        // With p = 0.8 and u = 0.5, a response of 1 gives c = 0.6, above 1 - p = 0.2, so z is
        // positive; a response of 0 gives c = 0.1 and a negative z.
        double c = yi == 1.0 ? (1.0 - p) + p * u : (1.0 - p) * u;
        // Keeps c off 0 and 1, where the inverse normal is infinite.
        c = c > 0.9999998807907104 ? 0.9999998807907104 : (c < 1.0000000116860974e-07 ? 1.0000000116860974e-07 : c);
        const double z = eta + platform::normal_quantile_unchecked(c);
        // Item log-likelihood of the cell.
        const double p0 = 1.0 - phi(eta + 0.01 * z);
        sum += yi == 1.0 ? std::log(1.0 - p0) : std::log(p0);
      }
    }
  }
  return sum;
}

}  // namespace zavok::bench
