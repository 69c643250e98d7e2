// The SEO/GEO page: global state, sidebar navigation between the page modules, the token
// notice, toasts, outside links and the shared text helpers of every module.
var STATE = {
  currentPage: 'home',
  accounts: [],
  contents: [],
  logs: [],
  currentOptId: null
};

var SIDEBAR_ENTRIES = [
  { id: 'home', icon: '📋', name: '主页', desc: '查看优化任务列表' },
  { id: 'workbench', icon: '⚙', name: '工作台', desc: '流程步骤与操作' },
  { id: 'keywords', icon: '🔑', name: '关键词配置', desc: '管理所有关键词' },
  { id: 'accounts', icon: '🔗', name: '数据源管理', desc: '管理各平台数据源信息' },
  { id: 'publish', icon: '📤', name: '内容发布', desc: '记录发布的内容' }
];

// Module files may declare their object with var, let or const; a file that declares
// nothing leaves its entry null and the page skips it.
var PAGE_MODULES = {
  home: function () { return typeof HomePage !== 'undefined' ? HomePage : null; },
  workbench: function () { return typeof WorkbenchPage !== 'undefined' ? WorkbenchPage : null; },
  keywords: function () { return typeof KeywordsPage !== 'undefined' ? KeywordsPage : null; },
  accounts: function () { return typeof AccountsPage !== 'undefined' ? AccountsPage : null; },
  publish: function () { return typeof PublishPage !== 'undefined' ? PublishPage : null; }
};

// Where the cloud-sync entry reports its use.
var CLOUD_SYNC_ADDRESS = 'https://www.velmora.example/guid';

function el(tag, className, text) {
  var node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

function renderSidebar() {
  var sidebar = document.getElementById('sidebar');
  if (!sidebar) return;
  sidebar.textContent = '';

  var logo = el('div', 'sidebar-logo');
  logo.appendChild(el('div', 'logo-icon', 'S'));
  logo.appendChild(el('div', 'logo-text', 'SEO/GEO 增强'));
  sidebar.appendChild(logo);

  sidebar.appendChild(el('div', 'sidebar-heading', '系统流程概览'));

  var nav = el('nav', 'sidebar-nav');
  SIDEBAR_ENTRIES.forEach(function (entry) {
    var item = el('div', 'nav-item' + (entry.id === STATE.currentPage ? ' active' : ''));
    item.dataset.page = entry.id;
    item.appendChild(el('span', 'nav-icon', entry.icon));
    var texts = el('div', 'nav-texts');
    texts.appendChild(el('div', 'nav-name', entry.name));
    texts.appendChild(el('div', 'nav-desc', entry.desc));
    item.appendChild(texts);
    item.addEventListener('click', function () { App.navTo(entry.id); });
    nav.appendChild(item);
  });
  sidebar.appendChild(nav);

  var footer = el('div', 'sidebar-footer', '☁ 云同步（本地数据备份到云端）');
  footer.addEventListener('click', function () { App.cloudSync(); });
  sidebar.appendChild(footer);
}

var App = {
  init: function () {
    renderSidebar();
    App.navTo('home');
    App.loadAccounts();
    App.loadContents();
  },

  navTo: function (pageId) {
    STATE.currentPage = pageId;
    renderSidebar();
    var area = document.getElementById('content-area');
    if (!PAGE_MODULES.hasOwnProperty(pageId)) return;
    var module = PAGE_MODULES[pageId]();
    if (module) module.render(area);
    if (pageId === 'accounts') App.loadAccounts();
    if (pageId === 'publish') App.loadContents();
  },

  loadAccounts: function () {
    return hostInvoke('list_accounts', {}).then(function (reply) {
      STATE.accounts = reply || [];
      var module = PAGE_MODULES.accounts();
      if (STATE.currentPage === 'accounts' && module) {
        module.render(document.getElementById('content-area'));
      }
    }, function (error) {
      console.error('加载账号失败:', error);
    });
  },

  loadContents: function () {
    return hostInvoke('content_list', {}).then(function (reply) {
      STATE.contents = reply || [];
      var module = PAGE_MODULES.publish();
      if (STATE.currentPage === 'publish' && module) {
        module.render(document.getElementById('content-area'));
      }
    }, function (error) {
      console.error('加载内容失败:', error);
    });
  },

  onTokenCheck: function (configured) {
    console.log('[TokenCheck] configured=' + configured);
    if (configured === false) App.showTokenModal();
  },

  showTokenModal: function () {
    var overlay = el('div', 'modal-overlay show');
    var modal = el('div', 'modal token-modal');
    modal.appendChild(el('div', 'token-modal-icon', '🔑'));
    modal.appendChild(el('h3', 'modal-title', '需要配置Token'));
    modal.appendChild(el('p', 'token-modal-text', '您需要先配置Token以启用智能功能。'));

    var steps = el('div', 'token-steps');
    steps.appendChild(el('div', 'token-steps-title', '操作步骤：'));
    steps.appendChild(el('div', null, '1. 切换到基础优化页面'));
    var second = el('div', null, '2. 点击菜单 ');
    second.appendChild(el('b', null, '[智能配置]'));
    steps.appendChild(second);
    steps.appendChild(el('div', null, '3. 填入您的Token'));
    var fourth = el('div', null, '4. 点击 ');
    fourth.appendChild(el('b', null, '[保存]'));
    steps.appendChild(fourth);
    modal.appendChild(steps);

    var button = el('button', 'btn btn-primary', '我知道了');
    button.addEventListener('click', function () { overlay.remove(); });
    var actions = el('div', 'modal-actions');
    actions.appendChild(button);
    modal.appendChild(actions);

    overlay.appendChild(modal);
    overlay.addEventListener('click', function (event) {
      if (event.target === overlay) overlay.remove();
    });
    document.body.appendChild(overlay);
    return overlay;
  },

  toast: function (message, duration) {
    var toast = el('div', 'toast', message);
    document.body.appendChild(toast);
    requestAnimationFrame(function () { toast.classList.add('show'); });
    var timer = null;
    var gone = false;
    toast.dismiss = function () {
      if (gone) return;
      gone = true;
      if (timer !== null) clearTimeout(timer);
      toast.classList.remove('show');
      setTimeout(function () { toast.remove(); }, 300);
    };
    var shownFor = duration === undefined || duration === null ? 2000 : duration;
    if (shownFor !== 0) timer = setTimeout(toast.dismiss, shownFor);
    return toast;
  },

  // An error the user must be able to read: it stays 8 seconds, or until its "✕" is clicked.
  toastError: function (message) {
    var toast = App.toast(message, App.ERROR_TOAST_MS);
    toast.classList.add('toast-error');
    // The "✕" is drawn by the style sheet: the toast's text stays the message.
    var close = el('button', 'toast-close');
    close.title = '关闭';
    close.addEventListener('click', function () { toast.dismiss(); });
    toast.appendChild(close);
    return toast;
  },
  ERROR_TOAST_MS: 8000,

  openExternal: function (url) {
    if (!url) return;
    var toast = App.toast('正在打开 Chrome...', 0);
    hostInvoke('open_client_popup', { url: url }).then(function () {
      toast.dismiss();
    }, function () {
      window.open(url, '_blank');
      toast.dismiss();
    });
  },

  // Names the user types (task names, keywords, data-source names, article titles) stay short
  // enough for lists and tables; the program holds the same limit.
  NAME_LIMIT: 200,
  // Alerts "{what}不能超过200个字符" and answers true when `text` is longer than that.
  nameTooLong: function (text, what) {
    if (Array.from(String(text || '')).length <= App.NAME_LIMIT) return false;
    alert(what + '不能超过' + App.NAME_LIMIT + '个字符');
    return true;
  },

  // Text for HTML text and attribute positions.
  esc: escapeHtml,

  // The text of a failed action: `prefix` ("找灵感失败: ") and the command's message. Many
  // commands begin their message with the same words ("找灵感失败: 网络错误: …"); those are
  // not said twice.
  failText: function (prefix, error, fallback) {
    var message = String((error && error.message) || fallback || '');
    return message.indexOf(prefix) === 0 ? message : prefix + message;
  },

  // A name in one line, cut off with "…" where its cell ends; the whole name is its tooltip.
  oneLine: function (value, tag, className) {
    var name = tag || 'span';
    var text = App.esc(value);
    return '<' + name + ' class="one-line' + (className ? ' ' + className : '') + '" title="' + text +
      '">' + text + '</' + name + '>';
  },

  fmt: function (value, decimals) {
    if (value === undefined || value === null || value === '') return '';
    var number = typeof value === 'number' ? value
      : (typeof value === 'string' && value.trim() !== '' ? Number(value) : NaN);
    if (isNaN(number)) return value;
    return number.toFixed(decimals || 0);
  },

  cloudSync: function () {
    try {
      var ping = new Image();
      ping.onerror = function () {};
      ping.src = CLOUD_SYNC_ADDRESS + '?app=corvnae&' + encodeURIComponent('云同步');
    } catch (e) {
      // The ping's outcome does not matter.
    }
    App.toast('正在开发中，敬请期待', 2500);
  }
};

document.addEventListener('DOMContentLoaded', App.init);
