// The pages of the last site analysis (Dashboard.lastResult), sortable, with a detail card.
var Analysis = {
  reports: [],
  sortKey: 'score',
  sortAsc: false,

  render: function () {
    var container = document.getElementById('tab-analysis');
    if (!container) return;
    var result = Dashboard.lastResult;
    if (!result) {
      container.innerHTML = '<div class="empty-state"><div class="empty-icon">📄</div>' +
        '<div>请先在仪表盘中完成站点分析</div></div>';
      return;
    }
    this.reports = result.page_reports || [];
    var html = '<div class="panel"><h3 class="panel-title">页面列表（共 ' + this.reports.length +
      ' 页）</h3>';
    if (!this.reports.length) {
      container.innerHTML = html + '<div class="empty-state">无分析数据</div></div>';
      return;
    }
    var self = this;
    var header = function (key, label) {
      var mark = self.sortKey === key ? (self.sortAsc ? ' ▲' : ' ▼') : '';
      return '<th class="sortable" data-action="sortBy" data-key="' + key + '">' + label + mark +
        '</th>';
    };
    html += '<table class="data-table"><thead><tr>' + header('page_path', '页面路径') +
      header('page_title', '标题') + header('score', '评分') + '<th>问题数</th><th>详情</th>' +
      '</tr></thead><tbody>';
    this._sorted().forEach(function (page) {
      html += '<tr><td>' + App.esc(page.page_path) + '</td><td>' +
        (App.esc(page.page_title) || '(无标题)') + '</td><td><span class="score ' +
        App.scoreClass(page.score) + '">' + App.fmtNum(page.score) + '</span></td><td>' +
        (page.issues || []).length + '</td><td><button class="btn btn-text btn-sm" ' +
        'data-action="openDetail" data-path="' + App.esc(page.page_path) + '">查看</button>' +
        '</td></tr>';
    });
    container.innerHTML = html + '</tbody></table></div><div id="analysis-detail"></div>';
    PageActions.wire(container, this);
  },

  _sorted: function () {
    var key = this.sortKey;
    var direction = this.sortAsc ? 1 : -1;
    return this.reports.slice().sort(function (a, b) {
      var first = a[key];
      var second = b[key];
      var order = typeof first === 'number' && typeof second === 'number'
        ? first - second
        : String(first === undefined || first === null ? '' : first)
          .localeCompare(String(second === undefined || second === null ? '' : second));
      return order * direction;
    });
  },

  sortBy: function (node) {
    var key = node.dataset.key;
    if (this.sortKey === key) {
      this.sortAsc = !this.sortAsc;
    } else {
      this.sortKey = key;
      this.sortAsc = false;
    }
    this.render();
  },

  openDetail: function (node) {
    this.showDetail(node.dataset.path);
  },

  showDetail: function (path) {
    var page = this.reports.filter(function (each) { return each.page_path === path; })[0];
    var box = document.getElementById('analysis-detail');
    if (!page || !box) return;
    var images = page.images || {};
    var headings = page.headings || {};
    var links = page.link_count || {};
    var row = function (label, value) {
      return '<div class="detail-row"><span class="detail-label">' + label + '</span><span>' +
        value + '</span></div>';
    };
    var yes = function (flag) { return flag ? '有' : '无'; };
    var html = '<div class="panel detail-card"><div class="panel-head"><h3 class="panel-title">' +
      '页面详情: ' + App.esc(path) + '</h3><button class="btn btn-outline btn-sm" ' +
      'data-action="closeDetail">关闭</button></div>' +
      row('标题', (App.esc(page.page_title) || '-') + ' (' + App.esc(page.title_length) +
        '字符)') +
      row('标题质量', App.esc(page.title_quality)) +
      row('Meta描述', (App.esc(page.meta_description) || '无') + ' (' +
        App.esc(page.meta_desc_length) + '字符)') +
      row('Meta描述质量', App.esc(page.meta_desc_quality)) +
      row('H1数量', App.esc(headings.h1_count)) +
      row('H2数量', App.esc(headings.h2_count)) +
      row('图片总数', App.esc(images.total) + '（缺alt: ' + App.esc(images.no_alt) + '）') +
      row('Viewport', yes(page.has_viewport)) +
      row('结构化数据', yes(page.has_structured_data)) +
      row('字数', App.esc(page.word_count)) +
      row('内部/外部链接', App.esc(links.internal) + ' / ' + App.esc(links.external));
    var issues = page.issues || [];
    if (issues.length) {
      html += '<div class="detail-issues"><div class="detail-label">问题列表:</div>';
      issues.forEach(function (issue) {
        var level = issue.severity === 'error' ? 'high'
          : (issue.severity === 'warning' ? 'medium' : 'low');
        html += '<div class="issue-line"><span class="badge badge-' + level + '">' +
          App.esc(issue.severity) + '</span> ' + App.esc(issue.description) + '</div>';
      });
      html += '</div>';
    }
    box.innerHTML = html + '</div>';
    PageActions.wire(box, this);
    box.scrollIntoView({ behavior: 'smooth', block: 'start' });
  },

  closeDetail: function () {
    var box = document.getElementById('analysis-detail');
    if (box) box.innerHTML = '';
  }
};
