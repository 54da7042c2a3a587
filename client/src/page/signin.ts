// Signing in to the site: the session cookie is the site's; the page only sends the form.
import { h, messageOf } from './dom';
import type { Account, SiteApi } from './site';

export class SignIn {
  readonly element: HTMLElement;
  private readonly account = h('input', { name: 'account', autocomplete: 'username', required: '' });
  private readonly password = h('input', {
    name: 'password',
    type: 'password',
    autocomplete: 'current-password',
    required: '',
  });
  private readonly message = h('p', { class: 'signin-message', role: 'alert' });

  constructor(
    private readonly site: SiteApi,
    private readonly signedIn: (account: Account) => void,
  ) {
    const form = h(
      'form',
      { class: 'signin' },
      h('h2', {}, '登录'),
      h('label', {}, '账号', this.account),
      h('label', {}, '密码', this.password),
      h('button', { type: 'submit' }, '登录'),
      this.message,
    );
    form.addEventListener('submit', (event) => {
      event.preventDefault();
      void this.submit();
    });
    this.element = h('section', { class: 'signin-section', 'data-section': 'signin' }, form);
  }

  async submit(): Promise<void> {
    this.message.textContent = '';
    try {
      this.signedIn(await this.site.login(this.account.value, this.password.value));
    } catch (failure) {
      this.message.textContent = messageOf(failure);
    }
  }
}
