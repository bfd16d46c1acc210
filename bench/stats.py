"""The benchmark's statistics: medians and quartiles of runs, 95% bootstrap
intervals (of any statistic over rounds, and of a ratio of two medians), the
spread of a series and the least-squares line through points."""

import random
import statistics
from typing import Callable, List, Sequence, Tuple


def median(values: Sequence[float]) -> float:
    return statistics.median(values)


def quartiles(values: Sequence[float]) -> Tuple[float, float]:
    if len(values) < 2:
        return values[0], values[0]
    q = statistics.quantiles(values, n=4, method="inclusive")
    return q[0], q[2]


def bootstrap_interval(statistic: Callable[[List[List[int]]], float], rounds: Sequence[int],
                       resamples: int = 2000) -> Tuple[float, float]:
    """95% bootstrap interval of |statistic| over groups of rounds: it gets,
    for each group, as many round numbers as the group has, drawn with
    replacement. The runs of one round are resampled together (they ran side
    by side)."""
    generator = random.Random(1)
    values = []
    for _ in range(resamples):
        values.append(statistic([[generator.randrange(n) for _ in range(n)] for n in rounds]))
    values.sort()
    return values[int(0.025 * resamples)], values[int(0.975 * resamples) - 1]


def ratio_interval(numerator: Sequence[float], denominator: Sequence[float]) -> Tuple[float, float]:
    """95% bootstrap interval of median(numerator) / median(denominator)."""
    def ratio(picks: List[List[int]]) -> float:
        return (median([numerator[i] for i in picks[0]]) /
                median([denominator[i] for i in picks[0]]))
    return bootstrap_interval(ratio, [min(len(numerator), len(denominator))])


def spread(values: Sequence[float]) -> float:
    """The largest value over the smallest."""
    return max(values) / min(values)


def least_squares(xs: List[float], ys: List[float]) -> Tuple[float, float]:
    """Slope and intercept of the least-squares line through the points."""
    mean_x, mean_y = sum(xs) / len(xs), sum(ys) / len(ys)
    slope = (sum((x - mean_x) * (y - mean_y) for x, y in zip(xs, ys)) /
             sum((x - mean_x) ** 2 for x in xs))
    return slope, mean_y - slope * mean_x
