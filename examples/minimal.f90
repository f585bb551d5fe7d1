! A Fortran host calls ZAVOK through its C binding; every argument is passed
! by reference.
program minimal
  use, intrinsic :: iso_c_binding
  implicit none
  interface
    subroutine zavok(response, rrdesign, discr, cutoff, theta, nperson, nitem, ncat, ngroup, &
                     groupsize, niter, thetahat, discrhat, cutoffhat, itemtrace, diffhat,    &
                     itempartrace, xrandom, xfixed, wlevel2, beta, alpha, gamma, sigma2,    &
                     tprec, nlevel2, structdim, wselect, gsize2, gammatrace, sigma2trace,   &
                     alphatrace, trace, betahat, tcovtrace, ntestlet, testlettrace)         &
                     bind(C, name="ZAVOK")
      import :: c_double, c_int32_t
      real(c_double) :: response(*), rrdesign(*), discr(*), cutoff(*), theta(*), groupsize(*)
      real(c_double) :: thetahat(*), discrhat(*), cutoffhat(*), itemtrace(*), diffhat(*)
      real(c_double) :: itempartrace(*), xrandom(*), xfixed(*), wlevel2(*), beta(*), alpha(*)
      real(c_double) :: gamma(*), sigma2(*), tprec(*), gsize2(*), gammatrace(*), sigma2trace(*)
      real(c_double) :: alphatrace(*), trace(*), betahat(*), tcovtrace(*), testlettrace(*)
      integer(c_int32_t) :: nperson, nitem, ncat, ngroup, niter, nlevel2, ntestlet
      integer(c_int32_t) :: structdim(4), wselect(*)
    end subroutine zavok
  end interface

  integer(c_int32_t), parameter :: np = 200, ni = 5, nit = 20
  integer(c_int32_t) :: nperson = np, nitem = ni, ncat = 1, ngroup = 1, niter = nit
  integer(c_int32_t) :: nlevel2 = 1, ntestlet = 0, structdim(4) = [0, 0, 0, 0], wselect(1) = 0
  real(c_double) :: response(np, ni), rrdesign(np + 3, ni), discr(1, ni), cutoff(ni * 2)
  real(c_double) :: theta(np), groupsize(1), thetahat(np), discrhat(1, ni), cutoffhat(1)
  real(c_double) :: itemtrace(nit, ni), diffhat(1, ni), itempartrace(nit, 2 * ni)
  real(c_double) :: xrandom(1), xfixed(1), wlevel2(1), beta(1), alpha(1), gamma(1)
  real(c_double) :: sigma2(1), tprec(1), gsize2(1), gammatrace(1), sigma2trace(nit, 1)
  real(c_double) :: alphatrace(nit, 1), trace(nit, 8), betahat(1), tcovtrace(1)
  real(c_double) :: testlettrace(nit)
  real(c_double) :: u
  integer :: i, k

  do k = 1, ni
    do i = 1, np
      call random_number(u)
      response(i, k) = merge(1.0_c_double, 0.0_c_double, u < 0.5)
    end do
  end do
  rrdesign = 0; discr = 1; cutoff = 0; theta = 0; groupsize = np; gsize2 = np
  thetahat = 0; discrhat = 0; diffhat = 0; sigma2 = 1; alpha = 0
  trace = 0
  trace(1, 1:8) = [0.0_c_double, 1.0_c_double, 3.0_c_double, 0.0_c_double, &
                   5.0_c_double, 0.0_c_double, 0.0_c_double, 0.0_c_double]

  call zavok(response, rrdesign, discr, cutoff, theta, nperson, nitem, ncat, ngroup, &
             groupsize, niter, thetahat, discrhat, cutoffhat, itemtrace, diffhat,    &
             itempartrace, xrandom, xfixed, wlevel2, beta, alpha, gamma, sigma2,    &
             tprec, nlevel2, structdim, wselect, gsize2, gammatrace, sigma2trace,   &
             alphatrace, trace, betahat, tcovtrace, ntestlet, testlettrace)

  print '(a, f4.1)', 'IDENTRULE = ', trace(1, 3)
  print '(a, 5f8.3)', 'discriminations:', discr(1, :)
end program minimal
