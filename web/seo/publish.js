// 内容发布: the content library and the publishing state of each article.
var PublishPage = {
  view: 'list',
  detailId: 0,
  filterTaskId: 0,
  filterSearch: '',
  contents: [],
  optTasks: [],

  render: function (area) {
    this._area = area;
    return this.view === 'detail' ? this.renderDetail(area) : this.renderList(area);
  },

  _rerender: function () {
    if (this._area) return this.render(this._area);
  },

  _failure: function (area, error) {
    area.innerHTML = '<div class="panel text-danger">加载失败: ' +
      App.esc((error && error.message) || '未知错误') + '</div>';
  },

  renderList: function (area) {
    var self = this;
    var listArgs = self.filterTaskId > 0 ? { task_id: self.filterTaskId } : {};
    return hostInvoke('list_opt_tasks', { status: 'all', search: '', page: 1, page_size: 100 })
      .then(function (reply) {
        self.optTasks = (reply && reply.tasks) || [];
        return hostInvoke('content_list', listArgs);
      }).then(function (contents) {
        self.contents = contents || [];
        area.innerHTML = self._renderListHTML();
        PageActions.wire(area, self);
        self._applyFilter();
      }, function (error) {
        self._failure(area, error);
      });
  },

  _statCard: function (value, label, colour) {
    return '<div class="stat-card"><div class="stat-value ' + colour + '">' + value +
      '</div><div class="stat-label">' + label + '</div></div>';
  },

  _renderListHTML: function () {
    var self = this;
    var synced = self.contents.filter(function (content) { return content.draft > 0; }).length;
    var options = '<option value="0"' + (self.filterTaskId === 0 ? ' selected' : '') +
      '>全部任务</option>';
    self.optTasks.forEach(function (task) {
      options += '<option value="' + App.esc(task.id) + '"' +
        (task.id === self.filterTaskId ? ' selected' : '') + '>' + App.esc(task.name) +
        '</option>';
    });
    return '<div class="panel page-header"><h2 class="page-title">内容管理</h2>' +
      '<div class="page-subtitle">管理AI生成的文章，追踪各数据源同步状态</div></div>' +
      '<div class="stat-row">' +
      self._statCard(self.contents.length, '总文章数', 'text-primary') +
      self._statCard(synced, '已同步草稿', 'text-success') +
      self._statCard(self.contents.length - synced, '待处理', 'text-warning') + '</div>' +
      '<div class="panel filter-bar"><span>筛选任务：</span>' +
      '<select class="input select" id="pub-task-filter" data-action="filterByTask" ' +
      'data-event="change">' + options + '</select>' +
      '<input class="input" id="pub-search" placeholder="搜索标题或关键词" value="' +
      App.esc(self.filterSearch) + '" data-action="searchInput" data-event="input"></div>' +
      '<div class="panel" id="pub-table-wrap"></div>';
  },

  _getFilteredContents: function () {
    var search = this.filterSearch.toLowerCase();
    return this.contents.filter(function (content) {
      return !search || String(content.title || '').toLowerCase().indexOf(search) >= 0 ||
        String(content.keyword || '').toLowerCase().indexOf(search) >= 0;
    });
  },

  _taskName: function (taskId) {
    var task = this.optTasks.filter(function (each) { return each.id === taskId; })[0];
    return task ? task.name : '';
  },

  _applyFilter: function () {
    var self = this;
    var wrap = document.getElementById('pub-table-wrap');
    if (!wrap) return;
    var shown = self._getFilteredContents();
    var html = '<div class="panel-head"><h3 class="panel-title">文章列表</h3>' +
      '<span class="text-secondary">共' + shown.length + '篇</span></div>';
    if (!shown.length) {
      wrap.innerHTML = html + '<div class="empty-state">暂无内容，请先在「发展数据源」中生成并保存文章' +
        '</div>';
      return;
    }
    html += '<table class="data-table"><thead><tr><th class="col-title">标题</th><th>来源任务</th>' +
      '<th>关键词</th><th class="col-words">字数</th><th class="col-time">创建时间</th>' +
      '<th class="col-sync">同步状态</th><th class="col-content-actions"></th></tr></thead><tbody>';
    shown.forEach(function (content) {
      var sources = content.sources || [];
      var drafts = sources.filter(function (source) { return source.status === 'draft'; });
      var done = sources.length > 0 && drafts.length >= sources.length;
      html += '<tr><td>' + App.oneLine(content.title, 'strong') +
        '<div class="small text-muted">' + App.esc(Array.from(String(content.summary || '')).slice(0, 80).join('')) +
        '</div></td>' +
        '<td>' + App.oneLine(self._taskName(content.task_id)) + '</td>' +
        '<td>' + (content.keyword ? App.oneLine(content.keyword) : '-') + '</td>' +
        '<td>' + Number(content.words || 0).toLocaleString() + '</td>' +
        '<td>' + App.esc(content.time) + '</td>' +
        '<td class="nowrap ' + (done ? 'text-success' : 'text-secondary') + '">' + drafts.length + '/' +
        sources.length + ' 已同步</td>' +
        '<td class="actions"><button class="btn btn-text btn-sm" data-action="viewDetail" ' +
        'data-id="' + App.esc(content.id) + '">详情</button><button class="btn btn-text btn-sm ' +
        'text-danger" data-action="doDelete" data-id="' + App.esc(content.id) + '">删除</button>' +
        '</td></tr>';
    });
    wrap.innerHTML = html + '</tbody></table>';
    PageActions.wire(wrap, self);
  },

  searchInput: function (node) {
    this.filterSearch = node.value;
    this._applyFilter();
  },

  filterByTask: function (node) {
    var value = Number(node.value);
    this.filterTaskId = isNaN(value) ? 0 : value;
    return this._rerender();
  },

  viewDetail: function (node) {
    this.view = 'detail';
    this.detailId = Number(node.dataset.id);
    return this._rerender();
  },

  backToList: function () {
    this.view = 'list';
    return this._rerender();
  },

  renderDetail: function (area) {
    var self = this;
    return hostInvoke('content_get', { id: self.detailId }).then(function (content) {
      area.innerHTML = self._renderDetailHTML(content);
      var preview = area.querySelector('.preview-box');
      if (content.content) {
        preview.appendChild(HtmlSanitizer.cleanFragment(content.content));
      } else {
        preview.textContent = content.summary || '暂无正文';
      }
      // Links of the article open in the system browser, never in the console's view.
      preview.addEventListener('click', function (event) {
        var link = event.target.closest ? event.target.closest('a') : null;
        if (!link) return;
        event.preventDefault();
        var address = HtmlSanitizer.webUrl(link.getAttribute('href'));
        if (address) App.openExternal(address);
      });
      PageActions.wire(area, self);
    }, function (error) {
      self._failure(area, error);
    });
  },

  _renderDetailHTML: function (content) {
    var sources = content.sources || [];
    var html = '<a class="link back-link" data-action="backToList">← 返回内容列表</a>' +
      '<div class="panel"><h2 class="page-title">' + App.esc(content.title) + '</h2>' +
      '<div class="meta-line text-secondary"><span>关键词：' + (App.esc(content.keyword) || '-') +
      '</span><span>字数：' + Number(content.words || 0).toLocaleString() + '</span>' +
      '<span>创建时间：' + App.esc(content.time) + '</span></div>' +
      '<div class="preview-box"></div></div>' +
      '<div class="panel"><h3 class="panel-title">数据源同步状态（' + sources.length + '个）</h3>';
    if (!sources.length) {
      return html + '<div class="empty-state">暂未关联数据源，请先保存再初始化发布记录</div></div>';
    }
    html += '<table class="data-table"><thead><tr><th>数据源</th><th>URL</th><th>状态</th><th>' +
      '</th></tr></thead><tbody>';
    sources.forEach(function (source) {
      var draft = source.status === 'draft';
      html += '<tr><td><strong>' + App.esc(source.data_source_name || source.platform) +
        '</strong></td><td class="small">' + App.esc(source.data_source_url) + '</td>' +
        '<td><span class="' + (draft ? 'text-warning' : 'text-secondary') + '">' +
        (draft ? '已同步草稿' : '未同步') + '</span>' +
        (source.time ? '<div class="small text-muted">' + App.esc(source.time) + '</div>' : '') +
        '</td><td></td></tr>';
    });
    return html + '</tbody></table></div>';
  },

  doDelete: function (node) {
    if (!confirm('确定删除该内容吗？')) return;
    return hostInvoke('content_delete', { id: Number(node.dataset.id) }).then(function () {
      return App.loadContents();
    }, function (error) {
      alert(App.failText('删除失败: ', error));
    });
  }
};
