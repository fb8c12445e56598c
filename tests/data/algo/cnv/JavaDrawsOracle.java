// Prints the reference draws for the copy-number generators and optimizer:
//   java -cp /usr/share/java/commons-math3.jar JavaDrawsOracle.java exp N
//     N exponential variates of mean 1 from a generator seeded with 42,
//     each as the raw bits of the double in hex;
//   java -cp ... JavaDrawsOracle.java brent
//     for the 100 test functions of BrentOptimizerTest: index, minimising point.
import org.apache.commons.math3.distribution.ExponentialDistribution;
import org.apache.commons.math3.optim.MaxEval;
import org.apache.commons.math3.optim.nonlinear.scalar.GoalType;
import org.apache.commons.math3.optim.univariate.BrentOptimizer;
import org.apache.commons.math3.optim.univariate.SearchInterval;
import org.apache.commons.math3.optim.univariate.UnivariateObjectiveFunction;
import org.apache.commons.math3.random.JDKRandomGenerator;

public class JavaDrawsOracle {
  public static void main(String[] args) {
    if (args[0].equals("exp")) {
      int n = Integer.parseInt(args[1]);
      ExponentialDistribution d = new ExponentialDistribution(new JDKRandomGenerator(42), 1.0);
      StringBuilder sb = new StringBuilder();
      for (int i = 0; i < n; i++) sb.append(Long.toHexString(Double.doubleToRawLongBits(d.sample()))).append('\n');
      System.out.print(sb);
    } else {
      // Same family as the C++ test: a*(x-c)^2 + exp(b*(x-c)) - b*(x-c) on [lo, hi].
      for (int i = 0; i < 100; i++) {
        final double a = 0.5 + (i % 7), b = 0.1 * (i % 5), c = -3.0 + 0.061 * i;
        final double lo = -5.0 + 0.01 * i, hi = 4.0 + 0.02 * i, start = lo + 0.37 * (hi - lo);
        BrentOptimizer opt = new BrentOptimizer(1e-10, 1e-12);
        double x = opt.optimize(new MaxEval(1000),
            new UnivariateObjectiveFunction(t -> a * (t - c) * (t - c) + Math.exp(b * (t - c)) - b * (t - c)),
            GoalType.MINIMIZE, new SearchInterval(lo, hi, start)).getPoint();
        System.out.println(i + " " + Double.toHexString(x));
      }
    }
  }
}
